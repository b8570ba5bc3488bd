/*
 * Shows a fixed 480×260 borderless window with a title, a waiting message and the version text,
 * drawn over a painted background. The constructor lays the labels out vertically. paintEvent
 * repaints the gradient, a curved road and a green dot under them on every paint. showEvent
 * centres the window on the primary screen each time it is shown.
 */
#include "app/welcomewindow.h"

#include "app/appinfo.h"

#include <QGuiApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

WelcomeWindow::WelcomeWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    // Closing the window also deletes it, so a pointer to it is not valid after it closes.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("WelcomeWindow"));
    setFixedSize(480, 260);

    auto *title = new QLabel(tr("车辆监控调度系统"), this);
    title->setObjectName(QStringLiteral("welcomeTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSize(20);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: white;"));

    auto *message = new QLabel(tr("正在输入登录参数，请稍候……"), this);
    message->setObjectName(QStringLiteral("welcomeMessage"));
    QFont messageFont = message->font();
    messageFont.setPointSize(12);
    message->setFont(messageFont);
    message->setStyleSheet(QStringLiteral("color: white;"));

    auto *version = new QLabel(QCoreApplication::translate("AppInfo", kWelcomeVersion), this);
    version->setObjectName(QStringLiteral("welcomeVersion"));
    version->setStyleSheet(QStringLiteral("color: #d0e4ff;"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 40, 24, 16);
    layout->addWidget(title);
    layout->addSpacing(24);
    layout->addWidget(message);
    layout->addStretch();
    layout->addWidget(version, 0, Qt::AlignRight);
}

void WelcomeWindow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0x1f, 0x5f, 0xa8));
    g.setColorAt(1, QColor(0x0b, 0x2a, 0x52));
    p.fillRect(rect(), g);
    // A stylised road with a vehicle marker, so the window reads as the tracking console.
    p.setRenderHint(QPainter::Antialiasing);
    QPen road(QColor(255, 255, 255, 60), 6);
    p.setPen(road);
    // The road runs from 80% of the height at the left edge to 65% at the right edge. For 480×260
    // that is (0,208) to (480,169), bending through the control points (144,143) and (288,247).
    QPainterPath path(QPointF(0, height() * 0.8));
    path.cubicTo(width() * 0.3, height() * 0.55, width() * 0.6, height() * 0.95, width(), height() * 0.65);
    p.drawPath(path);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3c, 0xd0, 0x70));
    // For 480×260 the dot of radius 7 is centred at (297.6, 205.4), which is 62% of the width and
    // 79% of the height.
    p.drawEllipse(QPointF(width() * 0.62, height() * 0.79), 7, 7);
}

void WelcomeWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Take an available area centred on (960,540) and a rect of 0..479 × 0..259, whose centre
        // is (239,129). The window then moves to (721,411).
        move(area.center() - rect().center());
    }
}
