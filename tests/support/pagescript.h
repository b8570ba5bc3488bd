#pragma once

#include <QTest>
#include <QVariant>
#include <QWebEnginePage>

// Runs a script in a page and waits for its result (with the event loop running); an
// invalid QVariant and a warning when the page does not answer in time.
inline QVariant RunPageScript(QWebEnginePage *page, const QString &script, int timeoutMs = 15000)
{
    QVariant out;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant &r) {
        out = r;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, timeoutMs))
        qWarning("the page did not answer: %s", qPrintable(script.left(80)));
    return out;
}
