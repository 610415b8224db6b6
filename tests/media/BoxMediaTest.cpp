// SPDX-License-Identifier: Apache-2.0
// The media files with the box core, on its virtual clock: what the line
// carries is recorded, and the recording played back is heard by the far end.

#include "BoxCore.h"
#include "Media.h"
#include "MediaTestSupport.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

namespace qzbox::media::test {
namespace {

TEST(BoxMediaTest, LineIsRecordedAndItsRecordingPlaysToTheFarEnd) {
    TempDir dir;
    const std::string rec = dir / "111.wav";
    const auto signal = speechLike(8000 * 2);
    BoxCore box;
    box.setNoise(0, -200);
    box.setOffHook(0, true);
    box.advance(800);

    auto recorder = openRecording(rec);
    ASSERT_NE(recorder, nullptr);
    box.setRecorder(0, std::move(recorder));
    box.setFarEnd(0, qzbox::test::play(signal));
    box.advance(signal.size());
    box.setRecorder(0, nullptr);

    ASSERT_TRUE(convertToWav(rec, dir / "out.wav"));
    const auto recorded = readWav(dir / "out.wav").samples;
    ASSERT_EQ(recorded.size(), signal.size());
    EXPECT_GT(snrDb(signal, recorded), 20.0) << "the ADPCM floor of ConvertTest";

    qzbox::test::CaptureSink farEnd;
    box.setFarEndListener(0, &farEnd);
    auto playback = openPlayback(rec, false);
    ASSERT_NE(playback, nullptr);
    box.setPlayback(0, std::move(playback));
    box.advance(signal.size() + 800);
    EXPECT_FALSE(box.playing(0));
    box.setFarEndListener(0, nullptr);

    ASSERT_GE(farEnd.data.size(), recorded.size());
    // The far end hears the recording from the moment playback started.
    const std::vector<std::int16_t> heard(farEnd.data.begin(),
                                          farEnd.data.begin() + static_cast<std::ptrdiff_t>(recorded.size()));
    EXPECT_GT(snrDb(recorded, heard), 40.0);
}

}  // namespace
}  // namespace qzbox::media::test
