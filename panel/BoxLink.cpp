// SPDX-License-Identifier: Apache-2.0
#include "BoxLink.h"

#include "LevelStream.h"
#include "LinkWorker.h"

namespace {

const QString kNoBox = QStringLiteral("no box is open: start the console and press 启动硬件");

// The client's own sentences as the panel words them: the box going away is
// the usual reason for either.
QString inPanelWords(const QString& why) {
    if (why.startsWith(QLatin1String("no box is open")) || why == QLatin1String("the box closed the connection")) {
        return kNoBox;
    }
    return why;
}

}  // namespace

BoxLink::BoxLink(QObject* parent)
    : QObject(parent),
      location_(qzbox::SocketLocation::fromEnvironment()),
      worker_(new LinkWorker(location_, kPollMs)) {
    qRegisterMetaType<LevelFrame>();
    qRegisterMetaType<QList<LevelFrame>>();
    qRegisterMetaType<qzbox::BoxEvent>();
    qRegisterMetaType<LineStatus>();
    thread_.setObjectName(QStringLiteral("qzlines link"));
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &LinkWorker::opened, this, &BoxLink::workerOpened);
    connect(worker_, &LinkWorker::openFailed, this, &BoxLink::openFailed);
    connect(worker_, &LinkWorker::lost, this, &BoxLink::drop);
    connect(worker_, &LinkWorker::replied, this, [this](const QString& command, const QString& reply) {
        --pending_;
        emit commandSent(command, inPanelWords(reply));
    });
    connect(worker_, &LinkWorker::statusReceived, this, [this](int line, const LineStatus& status) {
        if (open_) emit statusReceived(line, status);
    });

    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, &BoxLink::tryOpen);
}

void BoxLink::start() {
    if (started_) return;
    started_ = true;
    thread_.start();
    tryOpen();
}

BoxLink::~BoxLink() {
    retry_.stop();
    thread_.quit();
    thread_.wait();
    if (!started_) delete worker_;
    // Each stream waits for its thread as it goes, while this is still whole.
    qDeleteAll(findChildren<LevelStream*>(Qt::FindDirectChildrenOnly));
}

void BoxLink::tryOpen() {
    if (open_ || opening_) return;
    opening_ = true;
    QMetaObject::invokeMethod(worker_, &LinkWorker::open, Qt::QueuedConnection);
}

void BoxLink::workerOpened() {
    opening_ = false;
    open_ = true;
    retry_.stop();
    stream_ = new LevelStream(location_, this);
    connect(stream_, &LevelStream::framesReceived, this, [this](const QList<LevelFrame>& frames) {
        for (const LevelFrame& f : frames) emit frameReceived(f);
    });
    connect(stream_, &LevelStream::eventReceived, this, &BoxLink::eventReceived);
    connect(stream_, &LevelStream::statusReceived, this, [this](int line, const LineStatus& status) {
        if (open_) emit statusReceived(line, status);
    });
    connect(stream_, &LevelStream::statesRefused, this,
            [this] { QMetaObject::invokeMethod(worker_, &LinkWorker::startPolling, Qt::QueuedConnection); });
    // A stream retired before its last words arrive must not drop its successor.
    connect(stream_, &LevelStream::lost, this, [this, stream = stream_](const QString& why) {
        if (stream_ == stream) drop(why);
    });
    stream_->start();
    emit opened();
}

void BoxLink::openFailed(const QString& why) {
    opening_ = false;
    retry_.start();
    emit closed(inPanelWords(why));
}

void BoxLink::send(const QString& command) {
    ++pending_;
    QMetaObject::invokeMethod(
        worker_, [w = worker_, command] { w->request(command); }, Qt::QueuedConnection);
}

void BoxLink::drop(const QString& why) {
    if (!open_) return;
    open_ = false;
    retireStream();
    QMetaObject::invokeMethod(worker_, &LinkWorker::close, Qt::QueuedConnection);
    retry_.start();
    emit closed(inPanelWords(why));
}

// The stream may be waiting on a box that does not answer: it is told to
// stop and goes when it has, never holding up the window.
void BoxLink::retireStream() {
    if (stream_ == nullptr) return;
    disconnect(stream_, nullptr, this, nullptr);
    stream_->requestInterruption();
    connect(stream_, &QThread::finished, stream_, &QObject::deleteLater);
    if (stream_->isFinished()) stream_->deleteLater();
    stream_ = nullptr;
}
