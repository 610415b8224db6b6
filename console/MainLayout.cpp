// SPDX-License-Identifier: Apache-2.0
// Compiled with the execution character set GB18030: the texts are code page 936.
#include "MainLayout.h"

#include <array>

namespace mainlayout {
namespace {

// Holds the main window as constant tables: one row for each component and one record for the
// window. The form's constructor walks the rows in order, creates each component through its
// member pointer and applies only the columns that fit its kind. Changing a position, caption or
// handler is therefore an edit here, not in the form's code. The filter is in the dialogs' own
// format, pairs of description and pattern divided by bars.
constexpr const char* kFilter = "wav|*.wav|all|*.*";

// The supplier's details are invented; the numbers are fictitious.
constexpr const char* kSupplier =
    "供应商：示例通信设备有限公司\n"
    "网址：www.example.com\n"
    "即时通讯：55501001  55501002\n"
    "电话：555-0101\n"
    "电话：555-0102\n"
    "邮箱：sales@example.com";

using F = TForm1;

// The size must follow the number of rows: too many do not compile, but too few leave empty rows
// at the end, whose null member pointer the constructor would use. Button and timer rows need a
// handler, because the constructor attaches one without testing it. Tab orders run from 0
// (Button9) to 24 (Memo1), each used once.
const std::array<Component, 34> kComponents{{
    {"Label1", &F::Label1, 301, 8, 177, 17, "摘挂机和状态显示：", -1, 0, nullptr},
    {"Label2", &F::Label2, 17, 365, 217, 78, kSupplier, -1, 0, nullptr},
    {"Edit1", &F::Edit1, 293, 35, 137, 21, nullptr, 23, 0, nullptr},
    {"Edit2", &F::Edit2, 453, 35, 137, 21, nullptr, 22, 0, nullptr},
    {"Edit3", &F::Edit3, 292, 63, 137, 21, nullptr, 21, 0, nullptr},
    {"Edit4", &F::Edit4, 452, 63, 137, 21, nullptr, 20, 0, nullptr},
    {"Memo1", &F::Memo1, 293, 104, 297, 337, nullptr, 24, 0, nullptr},
    {"Edit5", &F::Edit5, 91, 300, 188, 21, nullptr, 16, 0, nullptr},
    {"Edit6", &F::Edit6, 92, 331, 188, 21, nullptr, 15, 0, nullptr},
    {"Button1", &F::Button1, 7, 8, 125, 25, "启动硬件", 14, 0, &F::Button1Click},
    {"Button3", &F::Button3, 7, 42, 125, 25, "摘挂机检测", 5, 0, &F::Button3Click},
    {"Button20", &F::Button20, 7, 76, 125, 25, "是否接电话线", 7, 0, &F::Button20Click},
    {"Button6", &F::Button6, 7, 111, 125, 25, "振铃检测", 3, 0, &F::Button6Click},
    {"Button14", &F::Button14, 7, 146, 125, 25, "拨出号码显示", 10, 0, &F::Button14Click},
    {"Button16", &F::Button16, 7, 181, 125, 25, "来电显示收号", 9, 0, &F::Button16Click},
    {"Button2", &F::Button2, 6, 220, 127, 25, "清除并停止检测", 8, 0, &F::Button2Click},
    {"Button22", &F::Button22, 8, 266, 129, 25, "录音转换成WAV", 17, 0, &F::Button22Click},
    {"Button13", &F::Button13, 4, 296, 75, 25, "打开文件", 19, 0, &F::Button13Click},
    {"Button15", &F::Button15, 4, 328, 75, 25, "保存文件", 18, 0, &F::Button15Click},
    {"Button11", &F::Button11, 148, 8, 125, 25, "开始录音", 12, 0, &F::Button11Click},
    {"Button12", &F::Button12, 148, 42, 125, 25, "停止录音", 11, 0, &F::Button12Click},
    {"Button32", &F::Button32, 148, 76, 127, 25, "通话监听开始", 4, 0, &F::Button32Click},
    {"Button23", &F::Button23, 148, 111, 127, 25, "通话监听停止", 6, 0, &F::Button23Click},
    {"Button7", &F::Button7, 148, 147, 125, 25, "开始放音", 2, 0, &F::Button7Click},
    {"Button8", &F::Button8, 148, 183, 125, 25, "停止放音", 1, 0, &F::Button8Click},
    {"Button9", &F::Button9, 148, 220, 125, 25, "检查放音状态", 0, 0, &F::Button9Click},
    {"Button10", &F::Button10, 149, 255, 127, 25, "关闭硬件并退出", 13, 0, &F::Button10Click},
    {"Timer1", &F::Timer1, 0, 0, 0, 0, nullptr, -1, 100, &F::Timer1Timer},
    {"Timer2", &F::Timer2, 0, 0, 0, 0, nullptr, -1, 100, &F::Timer2Timer},
    {"Timer3", &F::Timer3, 0, 0, 0, 0, nullptr, -1, 100, &F::Timer3Timer},
    {"Timer4", &F::Timer4, 0, 0, 0, 0, nullptr, -1, 50, &F::Timer4Timer},
    {"Timer5", &F::Timer5, 0, 0, 0, 0, nullptr, -1, 100, &F::Timer5Timer},
    {"OpenDialog", &F::OpenDialog, 0, 0, 0, 0, kFilter, -1, 0, nullptr},
    {"SaveDialog", &F::SaveDialog, 0, 0, 0, 0, kFilter, -1, 0, nullptr},
}};

// Width and height include the frame. The components reach 590 across (Memo1, 293 + 297) and 443
// down (Label2, 365 + 78), so there is little room to spare. A negative font height asks for the
// height of the characters without the leading above them.
const Window kWindow{"Form1", 346, 176, 615, 490, "Qz录音盒和录音卡开发示例", "MS Sans Serif", -11};

}  // namespace

const Window& window() { return kWindow; }
// A view of the table, not a copy; it stays valid as long as the program runs.
std::span<const Component> components() { return kComponents; }

}  // namespace mainlayout
