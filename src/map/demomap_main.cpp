// Build-time tool: turns the offline base map of the map pages (mapres/basemap.js: province
// and city outlines with their names and label points) into GeoJSON files and a geoset that
// lists the MapInfo tables made from them, so the vector map view has a map of its own.
//
//   fleet-demomap BASEMAP_JS OUT_DIR
//
// writes OUT_DIR/provinces.geojson, cities.geojson, places.geojson and china.gst (naming
// provinces.tab, cities.tab and places.tab, which ogr2ogr makes from the GeoJSON files).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

namespace {

// True only when the file opened and every byte was written; an existing file is truncated first.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// "r" holds rings as flat lists of longitude, latitude pairs.
QJsonArray rings(const QJsonArray &flat)
{
    // Values are paired in order, so [116,39,117,39,117,40] gives three points. A trailing odd
    // value is dropped, and rings with fewer than three points are skipped.
    QJsonArray out;
    for (const QJsonValue &r : flat) {
        const QJsonArray xs = r.toArray();
        QJsonArray ring;
        for (qsizetype i = 0; i + 1 < xs.size(); i += 2)
            ring.append(QJsonArray{xs[i], xs[i + 1]});
        if (ring.size() < 3)
            continue;
        // A GeoJSON ring ends where it starts; in the example the first point is appended again,
        // giving four.
        if (ring.first() != ring.last())
            ring.append(ring.first());
        out.append(ring);
    }
    return out;
}

QJsonObject collection(const QJsonArray &features)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("FeatureCollection")}, {QStringLiteral("features"), features}};
}

QJsonObject feature(const QString &name, const QJsonObject &geometry)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("Feature")},
                       {QStringLiteral("properties"), QJsonObject{{QStringLiteral("name"), name}}},
                       {QStringLiteral("geometry"), geometry}};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // arguments() includes the program itself, so two operands make three entries. A usage error
    // returns 2, every other failure returns 1.
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: fleet-demomap BASEMAP_JS OUT_DIR\n");
        return 2;
    }
    QFile in(args[1]);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fleet-demomap: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    const QByteArray script = in.readAll();
    // The base map is a script around one object literal, so only the text from the first '{' to
    // the last '}' is parsed. A file without both hands an empty array to the parser, which then
    // fails the isObject test.
    const qsizetype from = script.indexOf('{');
    const qsizetype to = script.lastIndexOf('}');
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(from >= 0 && to > from ? script.mid(from, to - from + 1) : QByteArray(),
                                                      &parseError);
    if (!doc.isObject()) {
        std::fprintf(stderr, "fleet-demomap: %s is not the base map (%s)\n", qPrintable(args[1]),
                     qPrintable(parseError.errorString()));
        return 1;
    }
    const QDir out(args[2]);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "fleet-demomap: cannot make %s\n", qPrintable(out.path()));
        return 1;
    }

    QJsonArray places;
    // Province and city outlines go to one file per kind, while places collects the label points
    // of cities only.
    for (const char *kind : {"provinces", "cities"}) {
        QJsonArray areas;
        for (const QJsonValue &v : doc.object().value(QLatin1String(kind)).toArray()) {
            const QJsonObject o = v.toObject();
            const QString name = o.value(QStringLiteral("n")).toString();
            const QJsonArray polygon = rings(o.value(QStringLiteral("r")).toArray());
            // An area with no usable ring gets no outline feature, but a city's label point is
            // still added below.
            if (!polygon.isEmpty()) {
                // Each outer ring its own polygon: the outlines carry islands, not holes.
                QJsonArray multi;
                for (const QJsonValue &r : polygon)
                    multi.append(QJsonArray{r});
                areas.append(feature(name, QJsonObject{{QStringLiteral("type"), QStringLiteral("MultiPolygon")},
                                                       {QStringLiteral("coordinates"), multi}}));
            }
            const QJsonArray c = o.value(QStringLiteral("c")).toArray();
            // The label point needs exactly two values, copied as they stand.
            if (c.size() == 2 && std::string_view(kind) == "cities")
                places.append(feature(name, QJsonObject{{QStringLiteral("type"), QStringLiteral("Point")},
                                                        {QStringLiteral("coordinates"), c}}));
        }
        if (!writeFile(out.filePath(QStringLiteral("%1.geojson").arg(QLatin1String(kind))),
                       QJsonDocument(collection(areas)).toJson(QJsonDocument::Compact)))
            return 1;
    }
    if (!writeFile(out.filePath(QStringLiteral("places.geojson")), QJsonDocument(collection(places)).toJson(QJsonDocument::Compact)))
        return 1;

    // Lines end in CRLF, and the tables are numbered 1 to 3 in the order provinces, cities,
    // places.
    const QByteArray geoset = "!GEOSET\r\n"
                              "!VERSION 100\r\n"
                              "begin_metadata\r\n"
                              "\"\\GEOSET\" = \"\"\r\n"
                              "\"\\GEOSET\\NAME\" = \"China\"\r\n"
                              "\"\\TABLE\" = \"\"\r\n"
                              "\"\\TABLE\\1\\FILE\" = \"provinces.tab\"\r\n"
                              "\"\\TABLE\\1\\ISVISIBLE\" = \"TRUE\"\r\n"
                              "\"\\TABLE\\2\\FILE\" = \"cities.tab\"\r\n"
                              "\"\\TABLE\\2\\ISVISIBLE\" = \"TRUE\"\r\n"
                              "\"\\TABLE\\3\\FILE\" = \"places.tab\"\r\n"
                              "\"\\TABLE\\3\\ISVISIBLE\" = \"TRUE\"\r\n"
                              "end_metadata\r\n";
    // Exit status is 0 only when every file, the geoset last, was written.
    return writeFile(out.filePath(QStringLiteral("china.gst")), geoset) ? 0 : 1;
}
