// The media files with the box core, on its virtual clock: what the line
// carries is recorded, and the recording played back is heard by the far end.

#include "BoxCore.h"
#include "Media.h"
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

namespace qzbox::media::test {
namespace {

class VectorSource final : public SampleSource {
public:
    explicit VectorSource(std::vector<std::int16_t> s) : samples_(std::move(s)) {}
    std::size_t read(std::int16_t* out, std::size_t n) override
    {
        const std::size_t take = std::min(n, samples_.size() - at_);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(at_), take, out);
        at_ += take;
        return take;
    }

private:
    std::vector<std::int16_t> samples_;
    std::size_t at_ = 0;
};

class VectorSink final : public SampleSink {
public:
    void write(const std::int16_t* s, std::size_t n) override { samples.insert(samples.end(), s, s + n); }
    std::vector<std::int16_t> samples;
};

TEST(BoxMediaTest, LineIsRecordedAndItsRecordingPlaysToTheFarEnd)
{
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
    box.setFarEnd(0, std::make_unique<VectorSource>(signal));
    box.advance(signal.size());
    box.setRecorder(0, nullptr);

    ASSERT_TRUE(convertToWav(rec, dir / "out.wav"));
    const auto recorded = readWav(dir / "out.wav").samples;
    ASSERT_EQ(recorded.size(), signal.size());
    EXPECT_GT(snrDb(signal, recorded), 20.0) << "the ADPCM floor of ConvertTest";

    VectorSink farEnd;
    box.setFarEndListener(0, &farEnd);
    auto playback = openPlayback(rec, false);
    ASSERT_NE(playback, nullptr);
    box.setPlayback(0, std::move(playback));
    box.advance(signal.size() + 800);
    EXPECT_FALSE(box.playing(0));
    box.setFarEndListener(0, nullptr);

    ASSERT_GE(farEnd.samples.size(), recorded.size());
    // The far end hears the recording from the moment playback started.
    const std::vector<std::int16_t> heard(farEnd.samples.begin(),
                                          farEnd.samples.begin() + static_cast<std::ptrdiff_t>(recorded.size()));
    EXPECT_GT(snrDb(recorded, heard), 40.0);
}

}  // namespace
}  // namespace qzbox::media::test
