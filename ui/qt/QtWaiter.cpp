// The platform loop's waiter while the Qt front-end is active: waits in Qt's event dispatcher
// with the loop's descriptors as socket notifiers and its time-out as a single-shot timer, so
// Qt's own events (painting, input, window-manager requests) are served while the loop waits.
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "ui/qt/QtFrontEnd.h"

namespace qel::qtui {

namespace {

class QtWaiter : public platform::IEventWaiter {
public:
    explicit QtWaiter(std::function<void()> beforeWait) : FBeforeWait(std::move(beforeWait)) {}
    int Wait(platform::WaitFd* fds, size_t count, int timeoutMs) override {
        if (!QCoreApplication::instance()) return platform::DefaultEventWaiter()->Wait(fds, count, timeoutMs);
        if (FBeforeWait) FBeforeWait();
        // Something ready already (or only a look wanted): serve what Qt has pending, no waiting.
        int ready = platform::LookAtDescriptors(fds, count);
        if (ready != 0 || timeoutMs == 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            return ready < 0 ? -1 : platform::LookAtDescriptors(fds, count);
        }
        // The descriptors as notifiers (a closed one was reported by the look above, so every
        // descriptor here is valid), the time-out as a precise single-shot timer.
        std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
        for (size_t i = 0; i < count; ++i) {
            if (fds[i].events & platform::FD_READABLE)
                notifiers.push_back(std::make_unique<QSocketNotifier>(fds[i].fd, QSocketNotifier::Read));
            if (fds[i].events & platform::FD_WRITABLE)
                notifiers.push_back(std::make_unique<QSocketNotifier>(fds[i].fd, QSocketNotifier::Write));
        }
        std::unique_ptr<QTimer> timer;
        if (timeoutMs > 0) {
            timer = std::make_unique<QTimer>();
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            timer->start(timeoutMs);
        }
        // One round of Qt's dispatcher: it returns once a notifier, the timer or any of Qt's own
        // events was handled. The loop looks at its queues and waits again as needed.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        for (auto& n : notifiers) n->setEnabled(false);
        return platform::LookAtDescriptors(fds, count);
    }

private:
    std::function<void()> FBeforeWait;
};

}  // namespace

std::shared_ptr<platform::IEventWaiter> MakeQtWaiter(std::function<void()> beforeWait) {
    return std::make_shared<QtWaiter>(std::move(beforeWait));
}

}  // namespace qel::qtui
