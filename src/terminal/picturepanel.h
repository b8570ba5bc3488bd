#pragma once

#include <QWidget>

class PictureListModel;
class PicturePageView;
class QTableView;

// "图片监控": the list of arrived pictures beside the picture page. Focusing a row loads the
// page again and shows that row's picture on it.
class PicturePanel : public QWidget
{
    Q_OBJECT
public:
    PicturePanel(PictureListModel &pictures, const QString &pageFile, QWidget *parent = nullptr);

    QTableView *list() const { return m_list; }
    PicturePageView *page() const { return m_page; }

private:
    void showRow(int row);

    PictureListModel &m_pictures;
    QTableView *m_list;
    PicturePageView *m_page;
};
