// SPDX-License-Identifier: Apache-2.0
#pragma once
// The line panel: both lines side by side over the log, and a banner that
// says when no box is open. The box is looked for once the window is first
// painted: the window shows sooner, and says it is looking meanwhile.

#include <QWidget>

#include <array>

class BoxLink;
class LineColumn;
class LineController;
class PanelLog;
class QLabel;

class PanelWindow final : public QWidget {
    Q_OBJECT
public:
    explicit PanelWindow(QWidget* parent = nullptr);
    ~PanelWindow() override;

    // line: 0 or 1.
    LineColumn* column(int line) const { return columns_[static_cast<std::size_t>(line)]; }
    LineController* controller(int line) const { return controllers_[static_cast<std::size_t>(line)]; }
    QLabel* banner() const { return banner_; }
    PanelLog* log() const { return log_; }
    BoxLink* link() const { return link_; }

protected:
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void opened();
    void closed(const QString& why);

    QLabel* banner_;
    std::array<LineController*, 2> controllers_{};
    std::array<LineColumn*, 2> columns_{};
    PanelLog* log_;
    BoxLink* link_;
};
