/*
 * A Prompter that shows Qt dialogs over m_parent. Message boxes get their button captions through
 * translate in the "Prompter" context, and text questions go to QInputDialog. The file dialogs
 * share one process-wide start folder: DialogFolder picks it, and RememberDialogFolder moves it to
 * the folder of each chosen file. Filter strings pass through QtFileFilter before they reach a
 * dialog.
 */
#include "app/messageboxprompter.h"

#include "app/fileutil.h"

#include <QCoreApplication>
#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QInputDialog>
#include <QMessageBox>

namespace {

// A function-local static, so every instance and the static helpers share one folder; it stays
// empty until a file is chosen.
QString &lastFolder()
{
    static QString folder;
    return folder;
}

QMessageBox::Icon toBoxIcon(Prompter::Icon icon)
{
    switch (icon) {
    case Prompter::Icon::Warning: return QMessageBox::Warning;
    case Prompter::Icon::Critical: return QMessageBox::Critical;
    case Prompter::Icon::Question: return QMessageBox::Question;
    // Information, and any other value, gives the information icon.
    default: return QMessageBox::Information;
    }
}

} // namespace

void MessageBoxPrompter::inform(const QString &title, const QString &text, Icon icon)
{
    QMessageBox box(toBoxIcon(icon), title, text, QMessageBox::Ok, m_parent);
    // The Chinese caption is the source text, so a loaded catalogue can replace it and the box
    // does not depend on Qt's own button texts.
    box.button(QMessageBox::Ok)->setText(QCoreApplication::translate("Prompter", "确定"));
    box.exec();
}

Prompter::Answer MessageBoxPrompter::ask(const QString &title, const QString &text, Icon icon, bool okCancel)
{
    QMessageBox box(toBoxIcon(icon), title, text,
                    okCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : (QMessageBox::Yes | QMessageBox::No), m_parent);
    if (okCancel) {
        box.button(QMessageBox::Ok)->setText(QCoreApplication::translate("Prompter", "确定"));
        box.button(QMessageBox::Cancel)->setText(QCoreApplication::translate("Prompter", "取消"));
    } else {
        box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("Prompter", "是"));
        box.button(QMessageBox::No)->setText(QCoreApplication::translate("Prompter", "否"));
    }
    // exec gives the standard button that closed the box; every result other than OK, Yes and No
    // is reported as Cancel.
    switch (box.exec()) {
    case QMessageBox::Ok: return Answer::Ok;
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    default: return Answer::Cancel;
    }
}

bool MessageBoxPrompter::askText(const QString &title, const QString &label, QString &value)
{
    bool ok = false;
    const QString text = QInputDialog::getText(m_parent, title, label, QLineEdit::Normal, value, &ok);
    // On cancel, `value` keeps what the caller passed in.
    if (ok)
        value = text;
    return ok;
}

QString MessageBoxPrompter::DialogFolder()
{
    // The remembered folder is used only while it still exists as a directory. Otherwise the
    // documents folder is used, and the home folder after that.
    if (!lastFolder().isEmpty() && QFileInfo(lastFolder()).isDir())
        return lastFolder();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

void MessageBoxPrompter::RememberDialogFolder(const QString &chosenFile)
{
    // An empty name means the dialog was cancelled, so the folder stays. Otherwise the file's
    // folder is kept: "/data/out/a.csv" gives "/data/out".
    if (!chosenFile.isEmpty())
        lastFolder() = QFileInfo(chosenFile).absolutePath();
}

QString MessageBoxPrompter::saveFileName(const QString &title, const QString &suggestedName, const QString &filter)
{
    return saveFileName(title, suggestedName, filter, nullptr);
}

QString MessageBoxPrompter::saveFileName(const QString &title, const QString &suggestedName, const QString &filter,
                                         int *chosenFilter)
{
    // Not the folder the program was started from: the documents folder, then the last one.
    const QString start = QFileInfo(suggestedName).isAbsolute() ? suggestedName
                                                                : QDir(DialogFolder()).filePath(suggestedName);
    const QString qtFilter = QtFileFilter(filter);
    QString selected;
    // DontConfirmOverwrite: the dialog asks nothing about an existing file, and the name comes
    // back as typed.
    const QString file = QFileDialog::getSaveFileName(m_parent, title, start, qtFilter, &selected,
                                                      QFileDialog::DontConfirmOverwrite);
    if (chosenFilter)
        *chosenFilter = int(qtFilter.split(QStringLiteral(";;")).indexOf(selected));
    RememberDialogFolder(file);
    return file;
}

QString MessageBoxPrompter::openFileName(const QString &title, const QString &filter)
{
    // An open dialog starts in the shared folder, with no file name preset.
    const QString file = QFileDialog::getOpenFileName(m_parent, title, DialogFolder(), QtFileFilter(filter));
    RememberDialogFolder(file);
    return file;
}
