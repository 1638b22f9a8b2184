#include "base/work_pool.h"

#include <QThread>

#include <QThreadPool>
#include <algorithm>

namespace WorkPool {

QThreadPool *instance()
{
    // Never destroyed: workers may still be finishing when statics go away.
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setObjectName(QStringLiteral("WorkPool"));
        created->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        created->setExpiryTimeout(30'000);
        return created;
    }();
    return pool;
}

} // namespace WorkPool
