/*
 * Builds a frameless, always-on-top tool window holding an icon and a rich-text label. showMessage
 * replaces the text, moves the window to the lower right of the primary screen's free area, shows
 * it, and starts a single-shot timer that hides it after 5 seconds.
 */
#include "monitor/popupalert.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

PopupAlert::PopupAlert(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("PopupAlert"));
    setFixedSize(300, 150);
    setStyleSheet(QStringLiteral("#PopupAlert { background: #fff8dc; border: 1px solid #c8a040; }"));
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(24, 24));
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::RichText);
    m_text->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(icon);
    layout->addWidget(m_text, 1);
    m_hide.setSingleShot(true);
    m_hide.setInterval(5000);
    connect(&m_hide, &QTimer::timeout, this, &QWidget::hide);
}

void PopupAlert::showMessage(const QString &html)
{
    m_text->setText(html);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The window sits 4 pixels inside the corner: for area right 1919 and bottom 1039, it
        // moves to (1615, 885).
        move(area.right() - width() - 4, area.bottom() - height() - 4);
    }
    show();
    raise();
    // Restarting an active timer resets it, so each new message gets its full 5 seconds.
    m_hide.start();
}

QString PopupAlert::text() const
{
    return m_text->text();
}
