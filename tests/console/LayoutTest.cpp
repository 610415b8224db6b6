// SPDX-License-Identifier: Apache-2.0
// The window against its layout table: every component's kind, place, size,
// caption and focus order, and the window's own settings.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <set>

#include "ConsoleFixture.h"
#include "MainLayout.h"

namespace {

// The table keeps its captions as code page 936 bytes while widgets hold QString, so the text goes
// through UTF-8 on the way. A row with a null text becomes an empty string, which lets the edits
// and the log be compared like any other control.
QString shown(const char* cp936) { return QString::fromStdString(qztext::cp936ToUtf8(cp936 ? cp936 : "")); }

// The widget's visible text, when the kind has one.
QString widgetText(QWidget* w) {
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText();
    // Another kind of widget, or null, gives a null QString. That compares equal to an empty one,
    // so a text check alone can't prove the kind; isKind does that.
    return {};
}

// qobject_cast also accepts classes derived from Widget and gives null for a null pointer, so a
// missing widget counts as the wrong kind.
template <class Widget>
bool isKind(QWidget* w) {
    return qobject_cast<Widget*>(w) != nullptr;
}

}  // namespace

TEST_F(ConsoleTest, WindowPlacementCaptionColourAndFont) {
    const mainlayout::Window& w = mainlayout::window();
    EXPECT_EQ(form->Name, AnsiString("Form1"));
    EXPECT_EQ(form->Widget()->windowTitle(), QString::fromUtf8("Qz录音盒和录音卡开发示例"));
    form->Show();
    // The literals pin the design; the comparison with the table further down then shows that the
    // table holds the same four numbers.
    EXPECT_EQ(int(form->Left), 346);
    EXPECT_EQ(int(form->Top), 176);
    EXPECT_EQ(int(form->Width), 615);
    EXPECT_EQ(int(form->Height), 490);
    // The table gives the outer size, so it is compared with frameGeometry, which includes any
    // title bar and borders, and not with geometry.
    EXPECT_EQ(form->Widget()->frameGeometry(), QRect(w.left, w.top, w.width, w.height));
    const QPalette p = form->Widget()->palette();
    // Compared with the palette's own Button role, not with a fixed colour, so the check holds
    // under any desktop theme.
    EXPECT_EQ(p.color(QPalette::Window), p.color(QPalette::Button));
    EXPECT_TRUE(form->Widget()->autoFillBackground());
    const QFont f = form->Widget()->font();
    // families() lists the requested names, so the font needn't be installed. value(0) gives an
    // empty string for an empty list instead of asserting.
    EXPECT_EQ(f.families().value(0), QString("MS Sans Serif"));
    EXPECT_EQ(f.pixelSize(), 11);
    // A negative Height is a character height in pixels: -11 here goes with a pixelSize of 11 on
    // the widget.
    EXPECT_EQ(form->Font->Height, -11);
    EXPECT_EQ(form->Button1->Widget()->font().pixelSize(), 11);  // inherited
}

TEST_F(ConsoleTest, EveryComponentAsTheTableSays) {
    const auto table = mainlayout::components();
    // 34 is 27 controls, 5 timers and 2 dialogs. As the form's own count is the same and each row
    // must be found under a name of its own, no component can exist outside the table.
    ASSERT_EQ(table.size(), 34u);
    EXPECT_EQ(form->ComponentCount(), 34);
    std::set<std::string> names;
    for (const mainlayout::Component& row : table) {
        SCOPED_TRACE(row.name);
        // insert reports false for a repeated name. Two rows with one name would both find the
        // same component and hide one that has no row.
        EXPECT_TRUE(names.insert(row.name).second);
        TComponent* found = form->FindComponent(row.name);
        ASSERT_NE(found, nullptr);
        // row.field is a variant of pointers to members of the form, one alternative per component
        // type. The lambda is compiled once for each, with c as that exact type.
        std::visit(
            [&](auto field) {
                auto* c = form.get()->*field;
                // The lookup by name and the form's field must lead to the same object, so a row
                // that pairs a name with the wrong field fails here.
                EXPECT_EQ(static_cast<TComponent*>(c), found);
                using T = std::remove_pointer_t<decltype(c)>;
                // This has to be decided at compile time: the body calls members such as Widget(),
                // which needn't exist for timers and dialogs.
                if constexpr (std::is_base_of_v<TControl, T>) {
                    QWidget* w = c->Widget();
                    // geometry() is relative to the parent, so the table's left and top only mean
                    // a place in the window if the form's widget is the direct parent.
                    EXPECT_EQ(w->parentWidget(), form->Widget());
                    EXPECT_EQ(w->geometry(), QRect(row.left, row.top, row.width, row.height));
                    EXPECT_EQ(int(c->TabOrder), row.tabOrder);
                    // The last branch takes every control type not named before it as the log. A
                    // new control type in the table needs its own branch here.
                    const bool kind = std::is_same_v<T, TButton>  ? isKind<QPushButton>(w)
                                      : std::is_same_v<T, TLabel> ? isKind<QLabel>(w)
                                      : std::is_same_v<T, TEdit>  ? isKind<QLineEdit>(w)
                                                                  : isKind<QPlainTextEdit>(w);
                    EXPECT_TRUE(kind);
                    EXPECT_EQ(widgetText(w), shown(row.text));  // edits and the log start empty
                    // Among the controls, buttons must have a handler and the others must have
                    // none.
                    EXPECT_EQ(row.handler != nullptr, (std::is_same_v<T, TButton>));
                }
                if constexpr (std::is_same_v<T, TTimer>) {
                    EXPECT_EQ(int(c->Interval), row.interval);
                    EXPECT_FALSE(c->Enabled);
                    EXPECT_NE(row.handler, nullptr);
                }
                // is_base_of is also true for TOpenDialog itself, so both dialogs come here, and
                // only the exact type TSaveDialog may call itself a save dialog.
                if constexpr (std::is_base_of_v<TOpenDialog, T>) {
                    EXPECT_EQ(c->Filter, AnsiString("wav|*.wav|all|*.*"));
                    EXPECT_EQ(c->IsSaveDialog(), (std::is_same_v<T, TSaveDialog>));
                }
            },
            row.field);
    }
}

TEST_F(ConsoleTest, FocusFollowsTheTabColumn) {
    std::vector<std::pair<int, QWidget*>> byTab;
    for (const mainlayout::Component& row : mainlayout::components())
        if (row.tabOrder >= 0)
            byTab.emplace_back(
                row.tabOrder,
                std::visit(
                    [&](auto f) -> QWidget* {
                        // Unlike a variable's type, decltype of this member access is a reference
                        // to a pointer. Without remove_reference, remove_pointer would change
                        // nothing, no type would match TControl and every entry would be null.
                        if constexpr (std::is_base_of_v<
                                          TControl,
                                          std::remove_pointer_t<std::remove_reference_t<decltype(form.get()->*f)>>>)
                            return (form.get()->*f)->Widget();
                        return nullptr;
                    },
                    row.field));
    // Pairs sort by tab number first. The widget pointer only decides between equal numbers, and
    // those fail the check below.
    std::sort(byTab.begin(), byTab.end());
    // An ASSERT, because front() below needs a list that isn't empty. 25 is the 27 controls less
    // the two labels, which have no tab number.
    ASSERT_EQ(byTab.size(), 25u);
    for (std::size_t i = 0; i < byTab.size(); ++i) EXPECT_EQ(byTab[i].first, int(i));  // 0 to 24, once each

    // Walk Qt's focus chain from the first and keep the widgets Tab stops at.
    std::vector<QWidget*> chain;
    QWidget* w = byTab.front().second;
    // The focus chain is a ring that also holds widgets Tab passes over, such as the labels. The
    // walk ends on coming back to its start; the step limit ends it if the ring never does.
    for (int steps = 0; w && steps < 500; ++steps) {
        if (w->focusPolicy() & Qt::TabFocus) chain.push_back(w);
        w = w->nextInFocusChain();
        if (w == byTab.front().second) break;
    }
    std::vector<QWidget*> expected;
    for (const auto& [tab, widget] : byTab) expected.push_back(widget);
    EXPECT_EQ(chain, expected);

    form->Show();
    EXPECT_EQ(form->Widget()->focusWidget(), form->Button9->Widget());  // Tab 0 starts with the focus
}

TEST_F(ConsoleTest, LogWrapsWithoutScrollBarsAndSupplierLabelHasSixLines) {
    auto* memo = qobject_cast<QPlainTextEdit*>(form->Memo1->Widget());
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // Qt's document has one block even when it is empty, but Lines must count no line at all, or
    // the log would seem to start with a blank one.
    EXPECT_EQ(form->Memo1->Lines->Count(), 0);
    const QString supplier = qobject_cast<QLabel*>(form->Label2->Widget())->text();
    // Five breaks part six lines. TheWindowAsDesigned leaves this caption out, so these two checks
    // are the ones on its text that don't depend on the table.
    EXPECT_EQ(supplier.count(u'\n'), 5);
    EXPECT_TRUE(supplier.contains(QString("example.com")));
}

// The window as designed, written out here rather than read from the table
// that builds it: a wrong caption, place, tab stop or poll interval in that
// table fails this test.
TEST_F(ConsoleTest, TheWindowAsDesigned) {
    struct Control {
        const char* name;
        int left, top, width, height;
        const char* caption;  // UTF-8; nullptr: not checked (edits, the log, Label2)
        int tab;              // -1: none
    };
    // clang-format off
    const std::vector<Control> controls = {
        {"Label1", 301, 8, 177, 17, "摘挂机和状态显示：", -1},
        {"Label2", 17, 365, 217, 78, nullptr, -1},
        {"Edit1", 293, 35, 137, 21, nullptr, 23},
        {"Edit2", 453, 35, 137, 21, nullptr, 22},
        {"Edit3", 292, 63, 137, 21, nullptr, 21},
        {"Edit4", 452, 63, 137, 21, nullptr, 20},
        {"Memo1", 293, 104, 297, 337, nullptr, 24},
        {"Edit5", 91, 300, 188, 21, nullptr, 16},
        {"Edit6", 92, 331, 188, 21, nullptr, 15},
        {"Button1", 7, 8, 125, 25, "启动硬件", 14},
        {"Button3", 7, 42, 125, 25, "摘挂机检测", 5},
        {"Button20", 7, 76, 125, 25, "是否接电话线", 7},
        {"Button6", 7, 111, 125, 25, "振铃检测", 3},
        {"Button14", 7, 146, 125, 25, "拨出号码显示", 10},
        {"Button16", 7, 181, 125, 25, "来电显示收号", 9},
        {"Button2", 6, 220, 127, 25, "清除并停止检测", 8},
        {"Button22", 8, 266, 129, 25, "录音转换成WAV", 17},
        {"Button13", 4, 296, 75, 25, "打开文件", 19},
        {"Button15", 4, 328, 75, 25, "保存文件", 18},
        {"Button11", 148, 8, 125, 25, "开始录音", 12},
        {"Button12", 148, 42, 125, 25, "停止录音", 11},
        {"Button32", 148, 76, 127, 25, "通话监听开始", 4},
        {"Button23", 148, 111, 127, 25, "通话监听停止", 6},
        {"Button7", 148, 147, 125, 25, "开始放音", 2},
        {"Button8", 148, 183, 125, 25, "停止放音", 1},
        {"Button9", 148, 220, 125, 25, "检查放音状态", 0},
        {"Button10", 149, 255, 127, 25, "关闭硬件并退出", 13},
    };
    // clang-format on
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        // The cast gives null both for an unknown name and for a component that is no control, so
        // the one ASSERT below covers both.
        auto* control = dynamic_cast<TControl*>(form->FindComponent(c.name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->Widget()->geometry(), QRect(c.left, c.top, c.width, c.height));
        EXPECT_EQ(int(control->TabOrder), c.tab);
        if (c.caption) {
            EXPECT_EQ(widgetText(control->Widget()), QString::fromUtf8(c.caption));
        }
    }
    // clang-format off
    const std::vector<std::pair<const char*, int>> polls = {
        {"Timer1", 100}, {"Timer2", 100}, {"Timer3", 100}, {"Timer4", 50}, {"Timer5", 100}};
    for (const auto& [name, interval] : polls) {
        SCOPED_TRACE(name);
        auto* timer = dynamic_cast<TTimer*>(form->FindComponent(name));
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(int(timer->Interval), interval);
        EXPECT_FALSE(timer->Enabled);
    }
    // clang-format on
    for (const char* name : {"OpenDialog", "SaveDialog"}) {
        SCOPED_TRACE(name);
        // A save dialog is also a TOpenDialog, so the same cast serves both names.
        auto* dialog = dynamic_cast<TOpenDialog*>(form->FindComponent(name));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->Filter, AnsiString("wav|*.wav|all|*.*"));
    }
    // The lists above name 27 controls, 5 timers and 2 dialogs, so a total of 34 leaves no room
    // for a component they don't mention.
    EXPECT_EQ(form->ComponentCount(), 34);
}
