// Hand-edited map files as the console reads them: a geoset (".gst") and the place table of
// "城市地图", with the centring and search rules over what was read.
#include "app/gbk.h"
#include "map/geoset.h"
#include "map/placetree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    if (const auto g = Geoset::Parse(bytes, QStringLiteral("/maps"), &error))
        (void)g->tables.size();
    PlaceTree places;
    places.load(bytes);
    for (int i = 0; i < places.size(); ++i)
        (void)places.centreOf(i);
    // A search goes round the tree again after its last hit: one round per text.
    for (const char *text : {"a", "zz", "区", ","})
        for (int i = 0; i <= places.size(); ++i)
            (void)places.searchNext(QString::fromUtf8(text));
    return 0;
}
