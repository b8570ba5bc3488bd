// Photo strategy texts, capture requests, the picture page calls and the way pictures
// arrive through the dispatcher.
#include "support/fleetharness.h"
#include "terminal/capturelist.h"
#include "terminal/photostrategy.h"
#include "terminal/picturepage.h"

#include <gtest/gtest.h>

namespace {

// Fields in order: upload, the four channel ticks, the interval switch and the interval.
PhotoStrategyGroup group(bool upload, std::array<bool, 4> channels, bool on, int interval)
{
    return PhotoStrategyGroup{upload, channels, on, interval};
}

} // namespace

TEST(PhotoStrategy, TextsAndMessages)
{
    constexpr std::array<bool, 4> none{false, false, false, false};
    constexpr std::array<bool, 4> ch1{true, false, false, false};
    constexpr std::array<bool, 4> ch2{false, true, false, false};
    constexpr std::array<bool, 4> ch13{true, false, true, false};
    constexpr std::array<bool, 4> all{true, true, true, true};
    // An unticked distance group, for cases that tick only the timed one.
    const PhotoStrategyGroup off = group(false, ch1, false, 1);
    // Each ticked group gives interval × 131072 + 65536 + its channel bits (1, 2, 4, 8 for
    // channels 1 to 4), plus 3840 when upload is on: 5 × 131072 + 65536 + 5 + 3840 = 724741. Timed
    // goes out as 64|4 with a trailing semicolon, distance as 65|4.
    struct Case
    {
        const char *what;
        PhotoStrategyInput input;
        QString text;
        QString message;
    } cases[] = {
        {"timed only: 5 min, channels 1 and 3, upload",
         {group(true, ch13, true, 5), off},
         "64|4=724741;",
         ""},
        {"both groups",
         {group(true, ch1, true, 1), group(false, ch2, true, 2)},
         "64|4=200449;65|4=327682",
         ""},
        {"distance only",
         {group(true, ch1, false, 9), group(true, all, true, 60)},
         QStringLiteral("65|4=%1").arg(60 * 131072 + 65536 + 15 + 3840),
         ""},
        {"timed, store, every channel",
         {group(false, all, true, 60), off},
         QStringLiteral("64|4=%1;").arg(60 * 131072 + 65536 + 15),
         ""},
        {"the dialog's defaults", PhotoStrategyInput{}, "", "请选择需要自动拍照策略"},
        {"neither interval ticked",
         {group(true, all, false, 5), group(true, all, false, 5)},
         "",
         "请选择需要自动拍照策略"},
        {"timed without channel",
         {group(true, none, true, 5), group(true, ch1, true, 5)},
         "",
         "请选择需要定时拍照的通道"},
        {"distance without channel",
         {group(true, ch1, true, 5), group(true, none, true, 5)},
         "",
         "请选择需要定距拍照的通道"},
        {"channels of an unticked group do not matter",
         {group(true, none, false, 5), group(false, ch1, true, 1)},
         QStringLiteral("65|4=%1").arg(131072 + 65536 + 1),
         ""},
    };
    // A missing choice gives a message and no text, a valid one the reverse; the channels of an
    // unticked group are not checked.
    for (const Case &c : cases) {
        const PhotoStrategyResult r = PhotoStrategy::build(c.input);
        EXPECT_EQ(r.text, c.text) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
    }
}

class CaptureListTest : public ::testing::Test
{
protected:
    QString cell(int row, CaptureList::Column column) const
    {
        return list.data(list.index(row, column)).toString();
    }
    QStringList rowTexts(int row) const
    {
        return {cell(row, CaptureList::Name), cell(row, CaptureList::Start), cell(row, CaptureList::Finish),
                cell(row, CaptureList::Status)};
    }

    // A manual clock starting at 09:30:00, advanced by hand so every start and finish time is
    // known.
    ManualClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 30, 0))};
    CaptureList list{clock};
};

TEST_F(CaptureListTest, RequestStates)
{
    // Names count channels from 1 and add 路; keys keep the 0-based channel.
    EXPECT_EQ(CaptureList::requestName("豫A1", 0), "豫A1_1路");
    EXPECT_EQ(CaptureList::requestKey("T2", 1), "T2_1");

    list.AddCaptureRequest("豫A1_1路", "T2_0");
    clock.advanceSecs(5);
    list.AddCaptureRequest("豫A1_2路", "T2_1");
    list.AddCaptureRequest("京B9_1路", "T3_0");
    EXPECT_EQ(rowTexts(0), (QStringList{"豫A1_1路", "09:30:00", "00:00:00", "命令已下发"}));
    EXPECT_EQ(rowTexts(1), (QStringList{"豫A1_2路", "09:30:05", "00:00:00", "命令已下发"}));

    // The same key again: one row, sent again, its times unchanged.
    clock.advanceSecs(5);
    // A repeated key keeps the first name and start time, marks the row as sent again and adds no
    // row.
    list.AddCaptureRequest("ignored name", "T2_0");
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(rowTexts(0), (QStringList{"豫A1_1路", "09:30:00", "00:00:00", "重新抓拍"}));

    // A picture of channel 1 finishes the channel-1 request only.
    clock.advanceSecs(2);
    std::optional<PagePicture> page;
    // The finish time 09:30:12 is the clock after 5 + 5 + 2 seconds; the page entry gets the full
    // date and a delay of 0.
    EXPECT_EQ(list.PictureArrived("T2", "http://h/pic/a.jpg", 1, &page), clock.now());
    EXPECT_EQ(rowTexts(1), (QStringList{"豫A1_2路", "09:30:05", "09:30:12", "完成"}));
    EXPECT_EQ(list.find("T2_1")->address, "http://h/pic/a.jpg");
    EXPECT_EQ(rowTexts(0).last(), "重新抓拍");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->car, "豫A1_2路");
    EXPECT_EQ(page->path, "http://h/pic/a.jpg");
    EXPECT_EQ(page->time, "2026-03-02 09:30:12");
    EXPECT_EQ(page->delay, 0);

    // An error text from the dispatcher.
    clock.advanceSecs(1);
    // An error text replaces the status and stamps the finish time just as a picture does.
    list.SetCaptureStatus("T3_0", "图片接收错误");
    EXPECT_EQ(rowTexts(2), (QStringList{"京B9_1路", "09:30:05", "09:30:13", "图片接收错误"}));

    // Pictures and errors for keys nobody asked for change nothing; the time still comes back.
    page.reset();
    clock.advanceSecs(1);
    // An unknown terminal key and an empty key leave every row and the page entry untouched.
    EXPECT_EQ(list.PictureArrived("T9", "x", 0, &page), clock.now());
    EXPECT_FALSE(page.has_value());
    list.SetCaptureStatus("T9_0", "图片接收错误");
    list.SetCaptureStatus("", "图片接收错误");
    EXPECT_EQ(rowTexts(0), (QStringList{"豫A1_1路", "09:30:00", "00:00:00", "重新抓拍"}));
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.headerData(CaptureList::Finish, Qt::Horizontal).toString(), "完成时间");
}

TEST(PicturePage, AddImageCalls)
{
    // The arguments become JSON-style string literals, so quotes, back-slashes and newlines are
    // escaped, and the delay is written as a plain number.
    struct Case
    {
        PagePicture picture;
        QString script;
    } cases[] = {
        {{"豫A1_1路", "http://h:30001/dbserver/pic/a.jpg", "2026-03-02 09:30:12", 0},
         R"(addimg("豫A1_1路","http://h:30001/dbserver/pic/a.jpg","2026-03-02 09:30:12",0))"},
        // Quotes, back-slashes and line breaks stay inside their strings.
        {{"a\"b", "x');alert(1);('\\", "09:00:00\n", 2.5},
         R"(addimg("a\"b","x');alert(1);('\\","09:00:00\n",2.5))"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PicturePage::addImageScript(c.picture), c.script);

    PictureEntry entry;
    entry.name = "豫A1_2";
    entry.address = "http://h/p.jpg";
    entry.pictureTime = QDateTime(QDate(2026, 3, 2), QTime(9, 30, 0));
    entry.receptionTime = entry.pictureTime.addMSecs(1500);
    // From a list entry the time is only HH:MM:SS and the delay is reception minus picture time in
    // seconds: 1500 ms gives 1.5.
    const PagePicture p = PicturePage::fromListEntry(entry);
    EXPECT_EQ(p.car, "豫A1_2");
    EXPECT_EQ(p.path, "http://h/p.jpg");
    EXPECT_EQ(p.time, "09:30:00");
    EXPECT_DOUBLE_EQ(p.delay, 1.5);
    // The page path is the same with or without a trailing slash on the folder.
    EXPECT_EQ(PicturePage::pagePath("/opt/fleet"), "/opt/fleet/res/Show.html");
    EXPECT_EQ(PicturePage::pagePath("/opt/fleet/"), "/opt/fleet/res/Show.html");
}

// The photo window as the dispatcher sees it, on a capture list.
struct ListPhotoWindow : PhotoWindowSink
{
    explicit ListPhotoWindow(CaptureList &l)
        : list(l)
    {}
    bool isOpen() const override { return true; }
    // Forwards without a page-entry pointer, so only the list is updated.
    QDateTime PictureArrived(const QString &t, const QString &a, int c) override
    {
        return list.PictureArrived(t, a, c);
    }
    void SetCaptureStatus(const QString &key, const QString &text) override
    {
        list.SetCaptureStatus(key, text);
    }
    CaptureList &list;
};

TEST(PictureArrival, AddressesRequestsAndTheList)
{
    // Logs in and lists one vehicle, T2 with plate 豫A1, before any picture arrives.
    FleetHarness h;
    h.login(1);
    h.line(h.vehicleLine("20", "0", "分公司", "2", "豫A1", "T2"));
    h.line("CS_LOGINEND");
    CaptureList list(h.clock);
    ListPhotoWindow window(list);
    h.dispatcher.setPhotoWindow(&window);
    list.AddCaptureRequest(CaptureList::requestName("豫A1", 0), CaptureList::requestKey("T2", 0));
    h.clock.advanceSecs(3);

    // Channel 1 for a request of channel 0: the request stays pending, the list gets "_2".
    h.line("SC_GETPIC T2,2026-03-02_09:30:02,1,pic/one.jpg");
    // A picture completes only the request whose key matches its terminal and channel; the picture
    // list still gains a row, named with channel + 1.
    EXPECT_EQ(list.find("T2_0")->status, "命令已下发");
    ASSERT_EQ(h.pictures.count(), 1);
    EXPECT_EQ(h.pictures.entry(0).name, "豫A1_2");
    // A relative path is prefixed with the harness server's HTTP address and dbserver.
    EXPECT_EQ(h.pictures.entry(0).address, "http://10.0.0.9:30001/dbserver/pic/one.jpg");

    // Channel 0: done, with the completed address; one given in full stays as it is.
    h.line("SC_GETPIC T2,2026-03-02_09:30:02,0,http://other:8080/p/two.jpg");
    EXPECT_EQ(list.find("T2_0")->status, "完成");
    EXPECT_EQ(list.find("T2_0")->address, "http://other:8080/p/two.jpg");
    EXPECT_EQ(h.pictures.entry(1).name, "豫A1_1");
    EXPECT_EQ(h.pictures.entry(1).address, "http://other:8080/p/two.jpg");
    // The picture time is the clock's time on arrival.
    EXPECT_EQ(h.pictures.entry(1).pictureTime, h.clock.now());

    // An error for a request.
    list.AddCaptureRequest(CaptureList::requestName("豫A1", 1), CaptureList::requestKey("T2", 1));
    // The error line carries the request key directly; it sets that row, logs an error and adds no
    // picture.
    h.line("SC_GETPIC_ERROR T2_1,无此摄像头");
    EXPECT_EQ(list.find("T2_1")->status, "图片接收错误");
    EXPECT_EQ(h.logTexts().last(), "图片回传错误");
    EXPECT_EQ(h.pictures.count(), 2);
}
