// Datum conversions of the map pages: the published transforms between WGS-84, GCJ-02 (the
// street maps' datum) and BD-09 (Baidu's). GCJ-02 is defined on the Krasovsky ellipsoid and
// applies no shift outside the box 73.66-135.05 E, 3.86-53.55 N. The reverse of GCJ-02 has
// no closed form; it is found by fixed-point iteration to well below a centimetre.
(function (global) {
    'use strict';
    var A = 6378245.0;
    var EE = 0.00669342162296594323;
    var PI = Math.PI;
    var X_PI = PI * 3000.0 / 180.0;

    function outOfChina(lon, lat) {
        return !(lon >= 73.66 && lon <= 135.05 && lat >= 3.86 && lat <= 53.55);
    }

    function shiftLat(x, y) {
        var r = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * Math.sqrt(Math.abs(x));
        r += (20.0 * Math.sin(6.0 * x * PI) + 20.0 * Math.sin(2.0 * x * PI)) * 2.0 / 3.0;
        r += (20.0 * Math.sin(y * PI) + 40.0 * Math.sin(y / 3.0 * PI)) * 2.0 / 3.0;
        r += (160.0 * Math.sin(y / 12.0 * PI) + 320.0 * Math.sin(y * PI / 30.0)) * 2.0 / 3.0;
        return r;
    }

    function shiftLon(x, y) {
        var r = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * Math.sqrt(Math.abs(x));
        r += (20.0 * Math.sin(6.0 * x * PI) + 20.0 * Math.sin(2.0 * x * PI)) * 2.0 / 3.0;
        r += (20.0 * Math.sin(x * PI) + 40.0 * Math.sin(x / 3.0 * PI)) * 2.0 / 3.0;
        r += (150.0 * Math.sin(x / 12.0 * PI) + 300.0 * Math.sin(x / 30.0 * PI)) * 2.0 / 3.0;
        return r;
    }

    // The GCJ-02 shift at a WGS-84 point, [dLon, dLat] in degrees.
    function gcjOffset(lon, lat) {
        if (outOfChina(lon, lat))
            return [0, 0];
        var x = lon - 105.0, y = lat - 35.0;
        var radLat = lat / 180.0 * PI;
        var magic = 1 - EE * Math.sin(radLat) * Math.sin(radLat);
        var sqrtMagic = Math.sqrt(magic);
        var dLat = shiftLat(x, y) * 180.0 / ((A * (1 - EE)) / (magic * sqrtMagic) * PI);
        var dLon = shiftLon(x, y) * 180.0 / (A / sqrtMagic * Math.cos(radLat) * PI);
        return [dLon, dLat];
    }

    function wgs84togcj02(lon, lat) {
        var d = gcjOffset(lon, lat);
        return [lon + d[0], lat + d[1]];
    }

    function gcj02towgs84(lon, lat) {
        if (outOfChina(lon, lat))
            return [lon, lat];
        var w = [lon, lat];
        for (var i = 0; i < 6; ++i) {
            var g = wgs84togcj02(w[0], w[1]);
            w = [w[0] - (g[0] - lon), w[1] - (g[1] - lat)];
        }
        return w;
    }

    function gcj02tobd09(lon, lat) {
        var z = Math.sqrt(lon * lon + lat * lat) + 0.00002 * Math.sin(lat * X_PI);
        var theta = Math.atan2(lat, lon) + 0.000003 * Math.cos(lon * X_PI);
        return [z * Math.cos(theta) + 0.0065, z * Math.sin(theta) + 0.006];
    }

    function bd09togcj02(lon, lat) {
        var x = lon - 0.0065, y = lat - 0.006;
        var z = Math.sqrt(x * x + y * y) - 0.00002 * Math.sin(y * X_PI);
        var theta = Math.atan2(y, x) - 0.000003 * Math.cos(x * X_PI);
        return [z * Math.cos(theta), z * Math.sin(theta)];
    }

    // The published BD-09 reverse is itself an approximation (about 1e-6 degree); refining
    // it against the forward transform makes round trips exact to well below that.
    function bd09togcj02exact(lon, lat) {
        var g = bd09togcj02(lon, lat);
        for (var i = 0; i < 4; ++i) {
            var b = gcj02tobd09(g[0], g[1]);
            g = [g[0] - (b[0] - lon), g[1] - (b[1] - lat)];
        }
        return g;
    }

    global.coordtransform = {
        outOfChina: outOfChina,
        gcjOffset: gcjOffset,
        wgs84togcj02: wgs84togcj02,
        gcj02towgs84: gcj02towgs84,
        gcj02tobd09: gcj02tobd09,
        bd09togcj02: bd09togcj02,
        wgs84tobd09: function (lon, lat) { var g = wgs84togcj02(lon, lat); return gcj02tobd09(g[0], g[1]); },
        bd09towgs84: function (lon, lat) { var g = bd09togcj02exact(lon, lat); return gcj02towgs84(g[0], g[1]); }
    };
})(window);
