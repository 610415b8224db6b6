// SPDX-License-Identifier: Apache-2.0
// Compiled with the execution character set GB18030: the texts are code page 936.
#include "MainU.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>

#include "MainLayout.h"
#include "qzUsbPciDll.h"

// Runs the demo's window: buttons call the Qz library, and the results go to the memo or the edit
// fields. What has to be waited for (hook state, ringing, keys, caller ID) is polled: a button
// enables a timer, and the timer's tick asks the library about both lines. Button2Click stops all
// the polling. Recording, playing and listening work on the first line only, and both recording
// and playing use the path from RecordFilePath.
TForm1* Form1 = nullptr;

namespace {

constexpr int32_t kCard = 0;
constexpr int32_t kLines[] = {0, 1};
// Codes from Qz_GetDtmfStr at or above this mean that no key has come; lower ones are shown as
// keys.
constexpr int32_t kNoKeyFrom = 200;
constexpr int32_t kSilenceUnits = 25;

// Record/ beside the program, found afresh at each press; the folder is the
// library's business.
AnsiString defaultRecordFolder() {
    constexpr char sep = std::filesystem::path::preferred_separator;
    const std::string exe = AnsiString(Application->ExeName).Bytes();
    const auto end = exe.rfind(sep);
    // Keeps the separator, so "/opt/box/demo" gives "/opt/box/" and then "/opt/box/Record". A
    // program name without a folder gives plain "Record", relative to the working directory.
    const std::string folder = end == std::string::npos ? std::string() : exe.substr(0, end + 1);
    return AnsiString(folder + "Record");
}

// The library may fill a buffer to its end without a NUL: never read past it.
template <std::size_t N>
AnsiString bufferText(const std::array<char, N>& buffer) {
    // strnlen stops at N, so a buffer without a NUL gives all its N characters and a shorter text
    // ends at its NUL.
    return AnsiString(std::string_view(buffer.data(), strnlen(buffer.data(), N)));
}

}  // namespace

// Creates everything from the layout tables. Until the loop has run, the component members are not
// set, so code that uses one, like the Memo1 lines at the end, has to come after it.
TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
    const mainlayout::Window& w = mainlayout::window();
    Name = w.name;
    Caption = w.caption;
    SetBounds(w.left, w.top, w.width, w.height);
    Color = clBtnFace;
    Font->Name = w.fontName;
    Font->Height = w.fontHeight;

    for (const mainlayout::Component& row : mainlayout::components()) {
        // The lambda is compiled once for each type in Field; T is the component class behind the
        // member pointer, so the constexpr tests below leave out properties that T lacks.
        std::visit(
            [&](auto field) {
                using T = std::remove_pointer_t<std::remove_reference_t<decltype(this->*field)>>;
                T* c = new T(this);
                this->*field = c;
                c->Name = row.name;
                // Made for each row but attached only to buttons and timers, so the null handlers
                // of other rows are not called. The member pointer is captured by value.
                const auto handler = [this, h = row.handler](TObject* sender) { (this->*h)(sender); };
                if constexpr (std::is_base_of_v<TControl, T>) {
                    c->SetBounds(row.left, row.top, row.width, row.height);
                    if (row.tabOrder >= 0) c->TabOrder = row.tabOrder;
                }
                if constexpr (std::is_same_v<T, TButton> || std::is_same_v<T, TLabel>) {
                    c->Caption = row.text;
                }
                if constexpr (std::is_same_v<T, TButton>) c->OnClick = handler;
                if constexpr (std::is_same_v<T, TTimer>) {
                    // Timers start switched off; without this they could poll before a button asks
                    // for it.
                    c->Enabled = false;
                    c->Interval = row.interval;
                    c->OnTimer = handler;
                }
                // Covers both dialogs, as TSaveDialog derives from TOpenDialog.
                if constexpr (std::is_base_of_v<TOpenDialog, T>) c->Filter = row.text;
            },
            row.field);
    }
    Memo1->ScrollBars = ssNone;
    Memo1->WordWrap = true;
}

AnsiString TForm1::RecordFolderNow() const {
    // A folder set in RecordFolder wins over the default. Trailing separators go, but one
    // character always stays: "/data/rec//" becomes "/data/rec", while "/" remains the root.
    if (RecordFolder.IsEmpty()) return defaultRecordFolder();
    std::string folder = RecordFolder.Bytes();
    while (folder.size() > 1 && folder.back() == std::filesystem::path::preferred_separator) folder.pop_back();
    return AnsiString(folder);
}

AnsiString TForm1::RecordFilePath() const {
    constexpr char sep = std::filesystem::path::preferred_separator;
    const std::string folder = RecordFolderNow().Bytes();
    // The root still ends in a separator and gets no second one: "/" gives "/111.wav", "/data"
    // gives "/data/111.wav".
    return AnsiString(folder + (folder.ends_with(sep) ? "" : std::string(1, sep)) + "111.wav");
}

void TForm1::Button1Click(TObject*) {
    Memo1->Lines->Add(Qz_InitialCard(0, 0, 0) ? "打开硬件成功！" : "打开硬件失败！");
}

void TForm1::Button10Click(TObject*) {
    // Recording and playing are stopped on both lines before the card is released. The window
    // closes whether or not the release succeeds.
    for (int32_t line : kLines) {
        Qz_StopRecordFile(kCard, line);
        Qz_StopPlayFile(kCard, line);
    }
    Memo1->Lines->Add(Qz_ReleaseCard() ? "关闭硬件成功！" : "关闭硬件失败！");
    Close();
}

void TForm1::Button2Click(TObject*) {
    Memo1->Lines->Clear();
    // Only the display and the polling stop; no library call is made here, so a recording or
    // playback is not ended by this button.
    for (TTimer* t : {Timer1, Timer2, Timer3, Timer4, Timer5}) t->Enabled = false;
}

void TForm1::Button3Click(TObject*) { Timer4->Enabled = true; }

void TForm1::Button20Click(TObject*) { Timer5->Enabled = true; }

void TForm1::Button6Click(TObject*) { Timer1->Enabled = true; }

void TForm1::Timer4Timer(TObject*) {
    static const char* const kOnHook[] = {"第1路挂机", "第2路挂机"};
    static const char* const kOffHook[] = {"第1路摘机", "第2路摘机"};
    static const char* const kAttached[] = {"第1路连线", "第2路连线"};
    // Indexed by line, like the texts. Edit3 and Edit4 are also written by Timer5Timer, so with
    // both timers on they show whichever wrote last.
    TEdit* const hook[] = {Edit1, Edit2};
    TEdit* const attached[] = {Edit3, Edit4};
    for (int32_t line : kLines) {
        if (Qz_PhoneIsPickUp(kCard, line)) {
            hook[line]->Text = kOnHook[line];
            attached[line]->Text = kAttached[line];
        } else {
            hook[line]->Text = kOffHook[line];
        }
    }
}

void TForm1::Timer5Timer(TObject*) {
    static const char* const kDetached[] = {"第1路断线", "第2路断线"};
    static const char* const kAttached[] = {"第1路连线", "第2路连线"};
    TEdit* const attached[] = {Edit3, Edit4};
    for (int32_t line : kLines)
        attached[line]->Text = Qz_CheckSilenceDelay(kCard, line, kSilenceUnits) ? kDetached[line] : kAttached[line];
}

void TForm1::Timer1Timer(TObject*) {
    static const char* const kRinging[] = {"第1路振铃", "第2路振铃"};
    // No earlier state is kept: a line of text is added at each tick at which the library reports
    // ringing.
    for (int32_t line : kLines)
        if (Qz_PhoneIsRing(kCard, line)) Memo1->Lines->Add(kRinging[line]);
}

void TForm1::Button14Click(TObject*) {
    static const char* const kArmed[] = {"第1路准备收拨出号码", "第2路准备收拨出号码"};
    for (int32_t line : kLines) {
        // Both lines are made ready before the timer starts, so that its first tick finds them
        // waiting.
        Qz_ReadyReceiveDtmf(kCard, line);
        Memo1->Lines->Add(kArmed[line]);
    }
    Timer2->Enabled = true;
}

void TForm1::Button16Click(TObject*) {
    static const char* const kArmed[] = {"第1路准备收来电号码", "第2路准备收来电号码"};
    for (int32_t line : kLines) {
        Qz_ReadyReceiveCid(kCard, line);
        Memo1->Lines->Add(kArmed[line]);
    }
    Timer3->Enabled = true;
}

void TForm1::Timer2Timer(TObject*) {
    static const char* const kKey[] = {"第1路得到用户按键", "第2路得到用户按键"};
    for (int32_t line : kLines) {
        const int32_t code = Qz_GetDtmfStr(kCard, line);
        if (code >= kNoKeyFrom) continue;
        Memo1->Lines->Add(kKey[line] + AnsiString(code));
        // Readied again after each key for the next one; a line without a key is left as it is.
        Qz_ReadyReceiveDtmf(kCard, line);
    }
}

void TForm1::Timer3Timer(TObject*) {
    struct Labels {
        const char* time;
        const char* number;
        const char* name;
    };
    static const Labels kLabels[] = {{"第1路收来电时间", "第1路收来电号码", "第1路收来电姓名"},
                                     {"第2路收来电时间", "第2路收来电号码", "第2路收来电姓名"}};
    // New and zeroed at each tick, so one call's text cannot show up in the next. Qz_GetCidStr is
    // given no sizes, so these lengths must cover the most it writes.
    std::array<char, 16> time[2]{};
    std::array<char, 32> number[2]{};
    std::array<char, 32> name[2]{};
    for (int32_t line : kLines) {
        if (!Qz_GetCidStr(kCard, line, time[line].data(), number[line].data(), name[line].data())) continue;
        const Labels& label = kLabels[line];
        Memo1->Lines->Add(label.time);
        // The texts are already in local buffers, so making the line ready for the next call
        // cannot disturb them.
        Qz_ReadyReceiveCid(kCard, line);
        Memo1->Lines->Add(label.time + bufferText(time[line]));
        Memo1->Lines->Add(label.number + bufferText(number[line]));
        Memo1->Lines->Add(label.name + bufferText(name[line]));
    }
}

void TForm1::Button11Click(TObject*) {
    // Button7Click builds the same path, so it plays this recording without a file being chosen,
    // as long as RecordFolder has not changed in between.
    const AnsiString path = RecordFilePath();
    const char* outcome = Qz_StartRecordFile(kCard, 0, path.c_str()) ? "第1路录音成功" : "第1路录音失败";
    Memo1->Lines->Add(outcome + path);
}

void TForm1::Button12Click(TObject*) {
    Qz_StopRecordFile(kCard, 0);
    Memo1->Lines->Add("第1路停止录音");
}

void TForm1::Button7Click(TObject*) {
    const AnsiString path = RecordFilePath();
    Memo1->Lines->Add(Qz_StartPlayFile(kCard, 0, path.c_str(), 0) ? "第1路放音成功" : "第1路放音失败");
}

void TForm1::Button8Click(TObject*) {
    Qz_StopPlayFile(kCard, 0);
    Memo1->Lines->Add("第1路停止放音");
}

void TForm1::Button9Click(TObject*) {
    static const char* const kEnded[] = {"第1路放音结束", "第2路放音结束"};
    static const char* const kPlaying[] = {"第1路正在放音", "第2路正在放音"};
    // Asks about both lines, although the play button starts only the first.
    for (int32_t line : kLines) Memo1->Lines->Add(Qz_CheckPlayFileEnd(kCard, line) ? kEnded[line] : kPlaying[line]);
}

void TForm1::Button32Click(TObject*) {
    Qz_StartListenLine(kCard, 0);
    Memo1->Lines->Add("第1路开始监听");
}

void TForm1::Button23Click(TObject*) {
    // Takes neither card nor line, unlike the start.
    Qz_StopListenLine();
    Memo1->Lines->Add("通话监听停止");
}

void TForm1::Button13Click(TObject*) {
    // Set at each press, so a changed RecordFolder takes effect the next time. Cancelling leaves
    // the field as it was.
    OpenDialog->InitialDir = RecordFolderNow();
    if (OpenDialog->Execute()) Edit5->Text = OpenDialog->FileName;
}

void TForm1::Button15Click(TObject*) {
    SaveDialog->InitialDir = RecordFolderNow();
    if (SaveDialog->Execute()) Edit6->Text = SaveDialog->FileName;
}

void TForm1::Button22Click(TObject*) {
    // Source and target come from the edit fields, filled by the two dialogs or typed in. They are
    // not checked here: an empty field reaches the library as an empty path, and its result picks
    // the message.
    const AnsiString recording = Edit5->Text;
    const AnsiString wav = Edit6->Text;
    Memo1->Lines->Add(Qz_ConvertRecordFileToWavFile(recording.c_str(), wav.c_str()) ? "转换成功！" : "转换失败！");
}
