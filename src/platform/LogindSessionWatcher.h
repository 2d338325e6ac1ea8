#pragma once
// Console connect/disconnect from logind: this session's "Active" property turning false is a
// disconnect (2), turning true a connect (1). A screen lock is not a disconnect. Without a
// system bus (CI, containers) nothing happens, silently.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

namespace varolan {

class LogindSessionWatcher : public QObject {
    Q_OBJECT
  public:
    explicit LogindSessionWatcher(std::function<void(int code)> handler);
    ~LogindSessionWatcher() override;

    bool watching() const { return !FSessionPath.isEmpty(); }
    // logind answered (so a missing session is worth reporting).
    bool serviceFound() const { return FServiceFound; }

  private slots:
    void onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                             const QStringList& invalidated);

  private:
    std::function<void(int code)> FHandler;
    QString FSessionPath;
    bool FServiceFound = false;
    bool FActive = true;
};

}  // namespace varolan
