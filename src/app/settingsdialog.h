#pragma once

#include <QDialog>

class ConfigStore;
struct Endpoints;
class QCheckBox;
class QLineEdit;

// "设置": the server host and the two ports, written to config.properties on "确定".
// The new values take effect at the next login.
class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    SettingsDialog(ConfigStore &config, Endpoints &endpoints, QWidget *parent = nullptr);

    QLineEdit *hostEdit() const { return m_host; }
    QLineEdit *linkPortEdit() const { return m_linkPort; }
    QLineEdit *queryPortEdit() const { return m_queryPort; }
    QCheckBox *lanUserBox() const { return m_lanUser; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void accept() override;

    ConfigStore &m_config;
    Endpoints &m_endpoints;
    QLineEdit *m_host;
    QLineEdit *m_linkPort;
    QLineEdit *m_queryPort;
    QCheckBox *m_lanUser;
};
