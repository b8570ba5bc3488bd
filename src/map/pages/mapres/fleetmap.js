// The shared script of the console's map pages. Each page (51map.htm, zaviri.htm, baidu.htm,
// gdmap.html, gm.htm) calls FleetMap.start() with its own settings and then offers the page
// functions the console calls (zoomIn, setCenter, addpoiLable, ...) as globals.
//
// Datums. The console talks to each page in one datum and the page draws in another:
//   'map'  the 51 map, generic and Google pages: the console corrects positions into the
//          street maps' datum itself (offset table), the page draws them as they come and
//          reports shapes in that datum;
//   'gcj'  the Gaode page: the console passes WGS-84, the page shifts it to GCJ-02 for
//          drawing and reports WGS-84 back;
//   'bd'   the Baidu page: the same with BD-09 for drawing.
// The offline base map and any configured tiles are drawn in the page's drawing datum.
//
// Vehicles are held in typed arrays (see "vehicles" below) and drawn on one canvas layer of
// our own instead of one DOM marker each, so that a hundred thousand of them pan smoothly:
// the canvas moves with the map while dragging and is redrawn once per animation frame at
// most, only when something changed. Where vehicles crowd, icons and plates are thinned and
// the map says so. The only DOM element a vehicle gets is the open bubble.
//
// The page reports to the console by navigating to "maptoclient:" (shape results) or
// "togpsclient:" (rectangle selections); the console cancels those navigations. It
// publishes its current view in the document title ("fleetmap:zoom,lon,lat", console datum)
// so that the console can read zoom and centre without waiting on a script call.
(function (global) {
    'use strict';

    var FM = global.FleetMap = {};
    var ICON_DIR = 'mapres/images/car2/';
    var map, cfg, baseLayer, vehicleLayer, lineLayer, tileLayer;
    var MAX_TRAIL = 5000;       // trail points kept ("全车描点" all day must not grow the page without end)
    var MAX_LATITUDE = L.Projection.SphericalMercator.MAX_LATITUDE;
    var labelNote = null;       // "车辆过多，已隐藏部分车牌" while plates are left out
    var segments = [];          // addLine: [x1, y1, x2, y2] display datum
    var polylines = [];         // addPLine: [[lon, lat], ...] display datum
    var shapes = L.layerGroup(); // drawn and stored shapes (Leaflet vectors)
    var overlays = new Map();   // addOverlay id -> layer
    var pois = new Map();       // addpoi key -> marker
    var images = new Map();     // icon name -> Image
    var tool = null;            // active drawing or measuring tool
    var lastSent = '';          // last callback address (for the tests)

    // ---- datums -------------------------------------------------------------------------

    function toDisplay(lon, lat) {
        if (cfg.datum === 'gcj')
            return coordtransform.wgs84togcj02(lon, lat);
        if (cfg.datum === 'bd')
            return coordtransform.wgs84tobd09(lon, lat);
        return [lon, lat];
    }

    function fromDisplay(lon, lat) {
        if (cfg.datum === 'gcj')
            return coordtransform.gcj02towgs84(lon, lat);
        if (cfg.datum === 'bd')
            return coordtransform.bd09towgs84(lon, lat);
        return [lon, lat];
    }

    // The base map data is in GCJ-02; the Baidu page draws in BD-09.
    function baseToDisplay(lon, lat) {
        return cfg.datum === 'bd' ? coordtransform.gcj02tobd09(lon, lat) : [lon, lat];
    }

    // Centres without moving by whole pixels, so the centre the page reports back is the
    // point it was given.
    function centreOn(ll) {
        map.setView(ll, map.getZoom(), { reset: true });
    }

    function num(v) {
        var n = typeof v === 'number' ? v : parseFloat(v);
        return isFinite(n) ? n : NaN;
    }

    function latLng(lon, lat) {
        var d = toDisplay(num(lon), num(lat));
        return L.latLng(d[1], d[0]);
    }

    // ---- canvas layers ------------------------------------------------------------------

    var CanvasLayer = L.Layer.extend({
        initialize: function (draw, pane) {
            this._draw = draw;
            this.options.pane = pane;
            this._pending = false;
        },
        onAdd: function (m) {
            this._canvas = L.DomUtil.create('canvas', 'fleet-canvas');
            this._canvas.style.pointerEvents = 'none';
            this.getPane().appendChild(this._canvas);
            m.on('moveend viewreset resize', this._reset, this);
            m.on('zoomend', this._zoomed, this);
            this._reset();
        },
        onRemove: function (m) {
            m.off('moveend viewreset resize', this._reset, this);
            m.off('zoomend', this._zoomed, this);
            L.DomUtil.remove(this._canvas);
        },
        _zoomed: function () {
            this.zoomChanged = true;
            this._reset();
        },
        // The canvas covers the view plus half a view on each side, so dragging shows drawn
        // content until the drag ends and the canvas is redrawn around the new view.
        _reset: function () {
            var size = this._map.getSize();
            var pad = size.multiplyBy(0.5);
            this._origin = this._map.containerPointToLayerPoint(pad.multiplyBy(-1)).round();
            var w = Math.round(size.x * 2), h = Math.round(size.y * 2);
            var ratio = global.devicePixelRatio || 1;
            if (this._canvas.width !== w * ratio || this._canvas.height !== h * ratio) {
                this._canvas.width = w * ratio;
                this._canvas.height = h * ratio;
                this._canvas.style.width = w + 'px';
                this._canvas.style.height = h + 'px';
            }
            this._ratio = ratio;
            L.DomUtil.setPosition(this._canvas, this._origin);
            this.redraw();
        },
        redraw: function () {
            if (!this._map)
                return;
            var ctx = this._canvas.getContext('2d');
            ctx.setTransform(this._ratio, 0, 0, this._ratio, 0, 0);
            ctx.clearRect(0, 0, this._canvas.width, this._canvas.height);
            var started = performance.now();
            var origin = this._map.getPixelOrigin().add(this._origin);
            this._draw(ctx, origin, this._canvas.width / this._ratio, this._canvas.height / this._ratio,
                       this._map.getZoom(), this);
            this.zoomChanged = false;
            FM.frames++;
            FM.drawMs += performance.now() - started;
        },
        schedule: function () {
            if (this._pending || !this._map)
                return;
            this._pending = true;
            var self = this;
            L.Util.requestAnimFrame(function () {
                self._pending = false;
                self.redraw();
            });
        }
    });
    FM.frames = 0;
    FM.drawMs = 0; // time spent redrawing the canvas layers (benchmark page)

    // ---- base map -----------------------------------------------------------------------

    var baseData = null; // {provinces: [...], cities: [...]} projected lazily per zoom

    function prepareBase() {
        var src = global.FleetBaseMap;
        if (!src)
            return;
        function convert(items) {
            return items.map(function (it) {
                var rings = it.r.map(function (flat) {
                    var ring = [];
                    for (var i = 0; i + 1 < flat.length; i += 2)
                        ring.push(baseToDisplay(flat[i], flat[i + 1]));
                    return ring;
                });
                var minX = 999, minY = 999, maxX = -999, maxY = -999;
                rings.forEach(function (r) {
                    r.forEach(function (p) {
                        minX = Math.min(minX, p[0]); maxX = Math.max(maxX, p[0]);
                        minY = Math.min(minY, p[1]); maxY = Math.max(maxY, p[1]);
                    });
                });
                return { name: it.n, label: baseToDisplay(it.c[0], it.c[1]), rings: rings,
                         box: [minX, minY, maxX, maxY], zoom: -1, px: null };
            });
        }
        baseData = { provinces: convert(src.provinces || []), cities: convert(src.cities || []) };
    }

    function project(item, zoom) {
        if (item.zoom === zoom)
            return;
        item.px = item.rings.map(function (r) {
            return r.map(function (p) { return map.project([p[1], p[0]], zoom); });
        });
        item.labelPx = map.project([item.label[1], item.label[0]], zoom);
        item.zoom = zoom;
    }

    function drawBase(ctx, origin, w, h, zoom) {
        if (!baseData)
            return;
        var view = map.getBounds().pad(0.5);
        function visible(it) {
            return !(it.box[2] < view.getWest() || it.box[0] > view.getEast() ||
                     it.box[3] < view.getSouth() || it.box[1] > view.getNorth());
        }
        function paths(items, fill, stroke, width) {
            ctx.beginPath();
            items.forEach(function (it) {
                project(it, zoom);
                it.px.forEach(function (r) {
                    for (var i = 0; i < r.length; ++i) {
                        var x = r[i].x - origin.x, y = r[i].y - origin.y;
                        if (i === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
                    }
                    ctx.closePath();
                });
            });
            if (fill) { ctx.fillStyle = fill; ctx.fill('evenodd'); }
            ctx.strokeStyle = stroke;
            ctx.lineWidth = width;
            ctx.stroke();
        }
        var provinces = baseData.provinces.filter(visible);
        paths(provinces, tileLayer ? null : '#f3efe6', '#8c7b6b', 1.4);
        var showCities = zoom >= 6;
        var cities = showCities ? baseData.cities.filter(visible) : [];
        if (showCities)
            paths(cities, null, '#b8ab9c', 0.8);
        ctx.font = '12px sans-serif';
        ctx.textAlign = 'center';
        ctx.lineWidth = 3;
        ctx.strokeStyle = 'rgba(255,255,255,0.9)';
        function label(it, colour) {
            var x = it.labelPx.x - origin.x, y = it.labelPx.y - origin.y;
            if (x < 0 || y < 0 || x > w || y > h)
                return;
            ctx.fillStyle = colour;
            ctx.strokeText(it.name, x, y);
            ctx.fillText(it.name, x, y);
        }
        if (zoom >= 4 && zoom < 8)
            provinces.forEach(function (it) { label(it, '#5d4037'); });
        if (showCities)
            cities.forEach(function (it) { label(it, '#6d6d6d'); });
    }

    function inRing(lon, lat, ring) {
        var inside = false;
        for (var i = 0, j = ring.length - 1; i < ring.length; j = i++) {
            var xi = ring[i][0], yi = ring[i][1], xj = ring[j][0], yj = ring[j][1];
            if (((yi > lat) !== (yj > lat)) && (lon < (xj - xi) * (lat - yi) / (yj - yi) + xi))
                inside = !inside;
        }
        return inside;
    }

    // The offline stand-in for the providers' address look-up: the province and city whose
    // outlines hold the point (display datum).
    function placeName(lon, lat) {
        if (!baseData)
            return '';
        function find(items) {
            for (var k = 0; k < items.length; ++k) {
                var it = items[k];
                if (lon < it.box[0] || lon > it.box[2] || lat < it.box[1] || lat > it.box[3])
                    continue;
                for (var r = 0; r < it.rings.length; ++r)
                    if (inRing(lon, lat, it.rings[r]))
                        return it.name;
            }
            return '';
        }
        var p = find(baseData.provinces), c = find(baseData.cities);
        return p + (c && c !== p ? ' ' + c : '');
    }

    // ---- vehicles -----------------------------------------------------------------------
    //
    // The vehicles live in typed arrays, one slot each, not in one object per vehicle: the
    // position in the drawing datum and in Web Mercator units (the world as 0..1, so a pixel
    // at any zoom is one multiplication away and nothing is projected per frame), the icon as
    // an index into the icon table, and the state and heading read from the icon's number.
    // The few strings (key, plate, bubble) sit in plain arrays by slot. A vehicle's slot is
    // found by its key; trail points (markers kept with replace off) have slots of their own.

    var SLOT_FREE = 0, SLOT_VEHICLE = 1, SLOT_TRAIL = 2;
    var STATE_UNKNOWN = 255, STATE_ALARM = 3; // else the icon number's base / 16
    var NUMERIC_FIELDS = ['kind', 'lat', 'lng', 'mx', 'my', 'icon', 'state', 'heading', 'drawnFrame', 'drawnX', 'drawnY'];
    var store;                  // the typed arrays, see makeStore
    var slotOf = new Map();     // vehicle key -> slot
    var trailSlots = [];        // trail slots, the oldest first
    var freeSlots = [];         // slots given back, taken again first

    function makeStore(capacity) {
        return { used: 0, capacity: capacity, kind: new Uint8Array(capacity),
                 lat: new Float64Array(capacity), lng: new Float64Array(capacity),
                 mx: new Float64Array(capacity), my: new Float64Array(capacity),
                 icon: new Uint16Array(capacity), state: new Uint8Array(capacity), heading: new Uint8Array(capacity),
                 drawnFrame: new Uint32Array(capacity), drawnX: new Float32Array(capacity),
                 drawnY: new Float32Array(capacity), keys: [], labels: [], htmls: [] };
    }

    function resetStore() {
        store = makeStore(1024);
        slotOf.clear();
        trailSlots = [];
        freeSlots = [];
    }
    resetStore();

    function takeSlot() {
        if (freeSlots.length > 0)
            return freeSlots.pop();
        if (store.used === store.capacity) {
            var bigger = makeStore(store.capacity * 2);
            NUMERIC_FIELDS.forEach(function (f) { bigger[f].set(store[f]); });
            bigger.used = store.used;
            bigger.keys = store.keys;
            bigger.labels = store.labels;
            bigger.htmls = store.htmls;
            store = bigger;
        }
        return store.used++;
    }

    function releaseSlot(slot) {
        store.kind[slot] = SLOT_FREE;
        store.keys[slot] = store.labels[slot] = store.htmls[slot] = '';
        freeSlots.push(slot);
    }

    // The icon table: every icon name once, with its decoded pixels.
    var iconNames = [], iconByName = new Map(), iconImages = [];

    function iconIndex(name) {
        var i = iconByName.get(name);
        if (i === undefined) {
            i = iconNames.length;
            iconNames.push(name);
            iconByName.set(name, i);
            iconImages.push(image(name));
        }
        return i;
    }

    function image(name) {
        var img = images.get(name);
        if (!img) {
            // Icons are decoded once into image bitmaps: drawing a bitmap ten thousand times is
            // far cheaper for the software rasteriser than drawing an image element.
            img = { ready: false, canvas: null, width: 0, height: 0 };
            var el = new Image();
            el.onload = function () {
                createImageBitmap(el).then(function (bitmap) {
                    img.canvas = bitmap;
                    img.width = bitmap.width;
                    img.height = bitmap.height;
                    img.pixels = iconPixels(el);
                    img.ready = bitmap.width > 0;
                    vehicleLayer.schedule();
                });
            };
            el.src = ICON_DIR + name;
            images.set(name, img);
        }
        return img;
    }

    // Text from outside (plates, addresses, place names, titles) becomes markup only through
    // this: it shows as the text it is and can never run.
    function escapeHtml(text) {
        return String(text === undefined || text === null ? '' : text).replace(/[&<>"']/g, function (c) {
            return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
        });
    }
    FM.escapeHtml = escapeHtml;

    function makeVehicle(key, lon, lat, html, icon, label) {
        var ll = latLng(lon, lat);
        if (isNaN(ll.lat) || isNaN(ll.lng))
            throw new Error('vehicle position is not a number');
        var name = String(icon || '');
        if (cfg.bmpIcons)
            name = name.replace(/\.bmp$/i, '.png');
        return { key: String(key), ll: ll, html: String(html || ''), icon: name, label: label ? String(label) : '' };
    }

    // Writes a vehicle into its slot. The icon numbering is "car" + base + heading: heading
    // 0..15 clockwise from north, base 0 moving, 16 (unused), 32 stopped, 48 alarmed.
    function putVehicle(slot, kind, v) {
        var s = store, lat = Math.max(-MAX_LATITUDE, Math.min(MAX_LATITUDE, v.ll.lat)) * Math.PI / 180;
        s.kind[slot] = kind;
        s.lat[slot] = v.ll.lat;
        s.lng[slot] = v.ll.lng;
        s.mx[slot] = (v.ll.lng + 180) / 360;
        s.my[slot] = 0.5 - Math.log(Math.tan(Math.PI / 4 + lat / 2)) / (2 * Math.PI);
        s.icon[slot] = iconIndex(v.icon);
        var numbered = /^car(\d+)\./i.exec(v.icon);
        if (numbered) {
            s.state[slot] = Math.min(3, Math.floor(Number(numbered[1]) / 16));
            s.heading[slot] = Number(numbered[1]) % 16;
        } else {
            s.state[slot] = /^alarm\./i.test(v.icon) ? STATE_ALARM : STATE_UNKNOWN;
            s.heading[slot] = STATE_UNKNOWN;
        }
        s.drawnFrame[slot] = 0; // not where the last redraw drew it any more
        s.keys[slot] = v.key;
        s.labels[slot] = v.label;
        s.htmls[slot] = v.html;
        if (bubbleKey === v.key && kind === SLOT_VEHICLE && bubble && map.hasLayer(bubble))
            bubble.setLatLng(v.ll).setContent(v.html); // the open bubble follows its vehicle
    }

    function setVehicle(v) {
        var slot = slotOf.get(v.key);
        if (slot === undefined) {
            slot = takeSlot();
            slotOf.set(v.key, slot);
        }
        putVehicle(slot, SLOT_VEHICLE, v);
    }

    function addTrailPoint(v) {
        var slot = takeSlot();
        putVehicle(slot, SLOT_TRAIL, v);
        trailSlots.push(slot);
        if (trailSlots.length > MAX_TRAIL)
            trailSlots.splice(0, trailSlots.length - MAX_TRAIL).forEach(releaseSlot);
    }

    // An icon as lists of its visible pixels (offsets and colours in the canvas's own byte
    // order), so the vehicle layer can copy icons straight into its pixel buffer. Pixels are
    // handled as signed 32-bit words: the engine keeps those as small integers, where opaque
    // pixels read as unsigned would all be floating-point numbers.
    function iconPixels(el) {
        var c = document.createElement('canvas');
        c.width = el.naturalWidth;
        c.height = el.naturalHeight;
        var g = c.getContext('2d');
        g.drawImage(el, 0, 0);
        var data = new Int32Array(g.getImageData(0, 0, c.width, c.height).data.buffer);
        var solid = [], solidColour = [], soft = [], softColour = [];
        for (var y = 0; y < c.height; ++y)
            for (var x = 0; x < c.width; ++x) {
                var p = data[y * c.width + x], alpha = p >>> 24;
                if (alpha === 255) { solid.push(x, y); solidColour.push(p); }
                else if (alpha > 8) { soft.push(x, y); softColour.push(p); }
            }
        return { solid: Int16Array.from(solid), solidColour: Int32Array.from(solidColour),
                 soft: Int16Array.from(soft), softColour: Int32Array.from(softColour),
                 rowWidth: -1, solidAt: null, softAt: null };
    }

    // The icon's pixels as offsets into a buffer of the given width, made once per width.
    function iconOffsets(px, width) {
        if (px.rowWidth === width)
            return;
        function offsets(xy) {
            var out = new Int32Array(xy.length / 2);
            for (var k = 0; k < out.length; ++k)
                out[k] = xy[2 * k + 1] * width + xy[2 * k];
            return out;
        }
        px.solidAt = offsets(px.solid);
        px.softAt = offsets(px.soft);
        px.rowWidth = width;
    }

    var pixelBuffer = null; // {imageData, words, width, height, box: the area drawn last}

    function blend(dst, src) {
        var da = dst >>> 24;
        if (da === 0)
            return src;
        var a = src >>> 24, na = 255 - a;
        var r = ((src & 255) * a + (dst & 255) * na) / 255 | 0;
        var g = (((src >>> 8) & 255) * a + ((dst >>> 8) & 255) * na) / 255 | 0;
        var b = (((src >>> 16) & 255) * a + ((dst >>> 16) & 255) * na) / 255 | 0;
        var oa = Math.min(255, a + (da * na / 255 | 0));
        return (oa << 24) | (b << 16) | (g << 8) | r;
    }

    // Without a GPU the browser's canvas spends tens of microseconds per drawImage; copying
    // the icons' pixels into one buffer and putting the part that holds vehicles once takes a
    // fraction of that. Only the rows drawn last time are cleared.
    function startBuffer(ctx, w, h) {
        if (!pixelBuffer || pixelBuffer.width !== w || pixelBuffer.height !== h) {
            var imageData = ctx.createImageData(w, h);
            pixelBuffer = { imageData: imageData, words: new Int32Array(imageData.data.buffer), width: w, height: h,
                            box: null };
        } else if (pixelBuffer.box) {
            var b = pixelBuffer.box;
            for (var y = b[1]; y < b[3]; ++y)
                pixelBuffer.words.fill(0, y * w + b[0], y * w + b[2]);
        }
        pixelBuffer.box = [w, h, 0, 0];
    }

    function blitIcon(img, x0, y0) {
        var buf = pixelBuffer, w = buf.width, h = buf.height, words = buf.words, px = img.pixels;
        var iw = img.width, ih = img.height, box = buf.box, k, at;
        if (x0 >= w || y0 >= h || x0 + iw <= 0 || y0 + ih <= 0)
            return;
        box[0] = Math.min(box[0], Math.max(0, x0));
        box[1] = Math.min(box[1], Math.max(0, y0));
        box[2] = Math.max(box[2], Math.min(w, x0 + iw));
        box[3] = Math.max(box[3], Math.min(h, y0 + ih));
        var solidColour = px.solidColour, softColour = px.softColour;
        if (x0 >= 0 && y0 >= 0 && x0 + iw <= w && y0 + ih <= h) {
            iconOffsets(px, w);
            var base = y0 * w + x0, solidAt = px.solidAt, softAt = px.softAt;
            for (k = 0; k < solidColour.length; ++k)
                words[base + solidAt[k]] = solidColour[k];
            for (k = 0; k < softColour.length; ++k) {
                at = base + softAt[k];
                words[at] = blend(words[at], softColour[k]);
            }
            return;
        }
        var x, y, solid = px.solid, soft = px.soft;
        for (k = 0; k < solidColour.length; ++k) {
            x = x0 + solid[2 * k];
            y = y0 + solid[2 * k + 1];
            if (x >= 0 && y >= 0 && x < w && y < h)
                words[y * w + x] = solidColour[k];
        }
        for (k = 0; k < softColour.length; ++k) {
            x = x0 + soft[2 * k];
            y = y0 + soft[2 * k + 1];
            if (x >= 0 && y >= 0 && x < w && y < h)
                words[y * w + x] = blend(words[y * w + x], softColour[k]);
        }
    }

    function finishBuffer(ctx) {
        var b = pixelBuffer.box;
        if (b[2] <= b[0] || b[3] <= b[1]) {
            pixelBuffer.box = null;
            return;
        }
        ctx.putImageData(pixelBuffer.imageData, 0, 0, b[0], b[1], b[2] - b[0], b[3] - b[1]);
    }

    var layerFrame = 0;         // vehicle layer redraws so far
    var labelStats = { shown: 0, hidden: 0 };
    var iconStats = { drawn: 0, hidden: 0 };

    // Icons are thinned where vehicles crowd: one per ICON_CELL square (by the icon's centre),
    // claimed in order of importance: alarmed vehicles, the others, trail points. Icons closer
    // than that cover each other almost wholly anyway, and a wide view of a large fleet would
    // otherwise copy fifty thousand icons into the same few hundred thousand pixels.
    var ICON_CELL = 10, iconCells = null;

    // The slots to draw this frame, the top-most first. `seen` is the visible part of the
    // canvas: vehicles left out there take their plates with them, which the map then says.
    function chooseIcons(world, ox, oy, w, h, seen) {
        var s = store, cols = Math.ceil((w + 48) / ICON_CELL), rows = Math.ceil((h + 48) / ICON_CELL);
        if (!iconCells || iconCells.length !== cols * rows)
            iconCells = new Uint8Array(cols * rows);
        else
            iconCells.fill(0);
        var chosen = [], hidden = 0, hiddenPlates = 0;
        for (var pass = 0; pass < 3; ++pass) {
            var kind = pass < 2 ? SLOT_VEHICLE : SLOT_TRAIL, alarmed = pass === 0;
            for (var i = 0; i < s.used; ++i) {
                if (s.kind[i] !== kind || (kind === SLOT_VEHICLE && (s.state[i] === STATE_ALARM) !== alarmed))
                    continue;
                var x = s.mx[i] * world - ox, y = s.my[i] * world - oy;
                if (x < -24 || y < -24 || x >= w + 24 || y >= h + 24)
                    continue;
                var cell = Math.floor((y + 24) / ICON_CELL) * cols + Math.floor((x + 24) / ICON_CELL);
                if (iconCells[cell]) {
                    ++hidden;
                    if (s.labels[i] !== '' && x >= seen[0] && y >= seen[1] && x < seen[2] && y < seen[3])
                        ++hiddenPlates;
                    continue;
                }
                iconCells[cell] = 1;
                s.drawnFrame[i] = layerFrame;
                s.drawnX[i] = x;
                s.drawnY[i] = y;
                chosen.push(i);
            }
        }
        iconStats = { drawn: chosen.length, hidden: hidden, hiddenPlates: hiddenPlates };
        return chosen;
    }

    function drawVehicles(ctx, origin, w, h, zoom, layer) {
        var s = store, world = map.options.crs.scale(zoom);
        // The pixel buffer serves a plain (ratio 1) canvas; other screens draw image by image.
        var useBuffer = layer._ratio === 1;
        w = Math.round(w);
        h = Math.round(h);
        ++layerFrame;
        var seen = visiblePart(layer);
        var chosen = chooseIcons(world, origin.x, origin.y, w, h, seen);
        if (useBuffer)
            startBuffer(ctx, w, h);
        var waiting = [];
        for (var n = chosen.length - 1; n >= 0; --n) {
            var i = chosen[n], x = s.drawnX[i], y = s.drawnY[i], img = iconImages[s.icon[i]];
            if (!img.ready)
                waiting.push(x, y);
            else if (useBuffer)
                blitIcon(img, Math.round(x - img.width / 2), Math.round(y - img.height / 2));
            else
                ctx.drawImage(img.canvas, Math.round(x - img.width / 2), Math.round(y - img.height / 2));
        }
        if (useBuffer)
            finishBuffer(ctx);
        ctx.fillStyle = '#1b6e20';
        for (var k = 0; k < waiting.length; k += 2)
            ctx.fillRect(waiting[k] - 4, waiting[k + 1] - 4, 8, 8);
        drawLabels(ctx, chosen.filter(function (c) { return s.labels[c] !== ''; }), seen);
    }

    // Plates are drawn where they can be read: one per cell of a grid the size of a plate over
    // the visible part of the map, the vehicle whose bubble is open first. When vehicles stand
    // closer than that (a wide zoom over a large fleet) the others' plates are left out and
    // the map says so.
    var LABEL_CELL_W = 96, LABEL_CELL_H = 18;

    // The visible part of a canvas layer (which reaches half a view beyond each side), in the
    // canvas's pixels: left, top, right, bottom.
    function visiblePart(layer) {
        var size = map.getSize(), corner = map.containerPointToLayerPoint([0, 0]);
        var left = corner.x - layer._origin.x, top = corner.y - layer._origin.y;
        return [left, top, left + size.x, top + size.y];
    }

    function drawLabels(ctx, slots, seen) {
        var s = store, size = map.getSize(), left = seen[0], top = seen[1];
        var cols = Math.ceil(size.x / LABEL_CELL_W) + 1, rows = Math.ceil(size.y / LABEL_CELL_H) + 1;
        var taken = new Uint8Array(cols * rows), shown = [], hidden = iconStats.hiddenPlates;
        var first = bubbleKey !== null ? slotOf.get(bubbleKey) : undefined;
        if (first !== undefined && s.drawnFrame[first] === layerFrame && s.labels[first])
            slots.unshift(first);
        for (var n = 0; n < slots.length; ++n) {
            var i = slots[n];
            if (n > 0 && i === first)
                continue;
            var cx = s.drawnX[i] - left + 13, cy = s.drawnY[i] - top;
            if (cx < 0 || cy < 0 || cx >= size.x || cy >= size.y)
                continue;
            var cell = Math.floor(cy / LABEL_CELL_H) * cols + Math.floor(cx / LABEL_CELL_W);
            if (taken[cell]) {
                ++hidden;
                continue;
            }
            taken[cell] = 1;
            shown.push(i);
        }
        ctx.font = '12px sans-serif';
        ctx.textAlign = 'left';
        ctx.lineWidth = 3;
        ctx.strokeStyle = 'rgba(255,255,255,0.95)';
        ctx.fillStyle = '#0d47a1';
        shown.forEach(function (i) {
            ctx.strokeText(s.labels[i], s.drawnX[i] + 13, s.drawnY[i] + 4);
            ctx.fillText(s.labels[i], s.drawnX[i] + 13, s.drawnY[i] + 4);
        });
        labelStats = { shown: shown.length, hidden: hidden };
        if (labelNote)
            labelNote.style.display = hidden > 0 ? 'block' : 'none';
    }

    // The vehicle drawn at a point of the map (container pixels), the top-most one, or -1:
    // the last redraw's icons in the order they were chosen. A straight pass over the typed
    // arrays: a hundred thousand vehicles take about a millisecond, less than keeping an
    // index up to date while a thousand of them move each second.
    function vehicleAt(point) {
        var s = store, world = map.options.crs.scale(map.getZoom());
        var p = map.containerPointToLayerPoint(point).add(map.getPixelOrigin());
        var best = -1, bestRank = 3;
        for (var i = 0; i < s.used; ++i) {
            if (s.kind[i] === SLOT_FREE || s.drawnFrame[i] !== layerFrame)
                continue;
            if (Math.abs(s.mx[i] * world - p.x) > 12 || Math.abs(s.my[i] * world - p.y) > 12)
                continue;
            var rank = s.kind[i] === SLOT_TRAIL ? 2 : s.state[i] === STATE_ALARM ? 0 : 1;
            if (rank < bestRank) {
                best = i;
                bestRank = rank;
            }
        }
        return best;
    }

    var bubbleKey = null;       // the vehicle whose bubble is open
    var bubble = null;          // that bubble: the one DOM element a vehicle ever gets

    function openBubble(slot) {
        var s = store;
        if (slot < 0 || !s.htmls[slot])
            return;
        bubbleKey = s.keys[slot];
        bubble = L.popup({ autoPan: false, maxWidth: 360 }).setLatLng([s.lat[slot], s.lng[slot]])
            .setContent(s.htmls[slot]).openOn(map);
        vehicleLayer.schedule(); // its plate goes first
    }

    // ---- lines --------------------------------------------------------------------------

    function drawLines(ctx, origin, w, h, zoom) {
        ctx.lineWidth = 3;
        ctx.strokeStyle = '#1565c0';
        ctx.fillStyle = '#1565c0';
        polylines.forEach(function (pl) {
            ctx.beginPath();
            pl.forEach(function (p, i) {
                var q = map.project([p[1], p[0]], zoom);
                if (i === 0) ctx.moveTo(q.x - origin.x, q.y - origin.y);
                else ctx.lineTo(q.x - origin.x, q.y - origin.y);
            });
            ctx.stroke();
        });
        ctx.strokeStyle = '#e53935';
        ctx.fillStyle = '#e53935';
        segments.forEach(function (s) {
            var a = map.project([s[1], s[0]], zoom), b = map.project([s[3], s[2]], zoom);
            var ax = a.x - origin.x, ay = a.y - origin.y, bx = b.x - origin.x, by = b.y - origin.y;
            ctx.beginPath();
            ctx.moveTo(ax, ay);
            ctx.lineTo(bx, by);
            ctx.stroke();
            var angle = Math.atan2(by - ay, bx - ax);
            ctx.beginPath();
            ctx.moveTo(bx, by);
            ctx.lineTo(bx - 10 * Math.cos(angle - 0.45), by - 10 * Math.sin(angle - 0.45));
            ctx.lineTo(bx - 10 * Math.cos(angle + 0.45), by - 10 * Math.sin(angle + 0.45));
            ctx.closePath();
            ctx.fill();
        });
    }

    // ---- callbacks to the console -------------------------------------------------------

    function send(address) {
        lastSent = address;
        FM.sent.push(address);
        global.location.href = address;
    }
    FM.sent = [];

    function fixed(v, digits, floor) {
        var f = Math.pow(10, digits);
        // The floor allows for the last bits of the datum round trip (1e-9 degree).
        var n = floor ? Math.floor(v * f + 1e-3) / f : Math.round(v * f) / f;
        return String(n);
    }

    // A point as the page reports it: the 51 map page in the map datum with the five
    // decimals of its E5 points; the Baidu page in WGS-84 floored to six decimals; the Gaode
    // page in WGS-84 rounded to six decimals.
    function reportPoint(ll) {
        var p = fromDisplay(ll.lng, ll.lat);
        if (cfg.datum === 'map')
            return fixed(p[0], 5) + ',' + fixed(p[1], 5);
        var floor = cfg.datum === 'bd';
        return fixed(p[0], 6, floor) + ',' + fixed(p[1], 6, floor);
    }

    function shapeText(shape) {
        if (shape.type === 0) {
            var b = shape.layer.getBounds();
            return '0;' + reportPoint(b.getSouthWest()) + ';' + reportPoint(b.getNorthEast());
        }
        if (shape.type === 1)
            return '1;' + fixed(shape.layer.getRadius(), 2) + ';' + reportPoint(shape.layer.getLatLng());
        var pts = shape.layer.getLatLngs();
        if (shape.type === 2 && L.Util.isArray(pts[0]))
            pts = pts[0];
        return shape.type + ';' + pts.map(reportPoint).join(';');
    }

    // ---- tools --------------------------------------------------------------------------

    function stopTool() {
        if (!tool)
            return;
        if (tool.cleanup)
            tool.cleanup();
        map.off('mousedown', onToolDown).off('mousemove', onToolMove).off('mouseup', onToolUp)
            .off('click', onToolClick).off('dblclick', onToolDblClick).off('contextmenu', onToolDblClick);
        map.dragging.enable();
        if (cfg.doubleClickZoom)
            map.doubleClickZoom.enable();
        map.getContainer().style.cursor = '';
        tool = null;
    }

    function startTool(kind, done) {
        stopTool();
        tool = { kind: kind, done: done, points: [], layer: null };
        if (kind === 'rect' || kind === 'circle')
            map.dragging.disable();
        map.doubleClickZoom.disable();
        map.getContainer().style.cursor = 'crosshair';
        map.on('mousedown', onToolDown).on('mousemove', onToolMove).on('mouseup', onToolUp)
            .on('click', onToolClick).on('dblclick', onToolDblClick).on('contextmenu', onToolDblClick);
    }

    var SHAPE_STYLE = { color: '#d84315', weight: 2, fillOpacity: 0.15 };

    function onToolDown(e) {
        if (!tool || (tool.kind !== 'rect' && tool.kind !== 'circle'))
            return;
        tool.start = e.latlng;
        tool.layer = tool.kind === 'rect' ? L.rectangle(L.latLngBounds(e.latlng, e.latlng), SHAPE_STYLE)
                                          : L.circle(e.latlng, { radius: 0, color: SHAPE_STYLE.color, weight: 2, fillOpacity: 0.15 });
        tool.layer.addTo(shapes);
    }

    function onToolMove(e) {
        if (!tool)
            return;
        if (tool.start && tool.layer) {
            if (tool.kind === 'rect')
                tool.layer.setBounds(L.latLngBounds(tool.start, e.latlng));
            else
                tool.layer.setRadius(map.distance(tool.start, e.latlng));
        } else if (tool.layer && tool.points.length > 0 && tool.kind !== 'point') {
            tool.layer.setLatLngs(tool.points.concat([e.latlng]));
        }
        if (tool.onMove)
            tool.onMove(e);
    }

    function onToolUp(e) {
        if (!tool || !tool.start || !tool.layer)
            return;
        onToolMove(e);
        var t = tool;
        var moved = t.kind === 'rect' ? !t.start.equals(e.latlng) : t.layer.getRadius() > 0;
        if (!moved) {
            shapes.removeLayer(t.layer);
            t.layer = null;
            t.start = null;
            return;
        }
        stopTool();
        t.done(t);
    }

    function onToolClick(e) {
        if (!tool)
            return;
        if (tool.kind === 'point') {
            var t = tool;
            t.points = [e.latlng];
            stopTool();
            t.done(t);
            return;
        }
        if (tool.kind === 'polygon' || tool.kind === 'line' || tool.kind === 'measure') {
            var last = tool.points[tool.points.length - 1];
            if (last && last.equals(e.latlng))
                return; // the second click of a double click
            tool.points.push(e.latlng);
            if (!tool.layer) {
                tool.layer = (tool.kind === 'polygon' ? L.polygon(tool.points, SHAPE_STYLE)
                                                       : L.polyline(tool.points, { color: '#d84315', weight: 3 }));
                tool.layer.addTo(shapes);
            } else {
                tool.layer.setLatLngs(tool.points);
            }
            if (tool.onPoint)
                tool.onPoint();
        }
    }

    function onToolDblClick(e) {
        if (!tool || (tool.kind !== 'polygon' && tool.kind !== 'line' && tool.kind !== 'measure'))
            return;
        if (e.originalEvent && e.originalEvent.preventDefault)
            e.originalEvent.preventDefault();
        var t = tool;
        var need = t.kind === 'polygon' ? 3 : 2;
        if (t.points.length < need)
            return;
        t.layer.setLatLngs(t.points);
        stopTool();
        t.done(t);
    }

    // Distance measuring: click points, the running total shows at the last point; a double
    // click or the right button ends it.
    function measure() {
        startTool('measure', function (t) {
            t.label.setContent('总长：' + distanceText(t.points));
        });
        var label = L.marker(map.getCenter(), { interactive: false, icon: L.divIcon({ className: 'fleet-measure',
            iconSize: null, html: '' }) });
        tool.label = { setContent: function (text) {
            label.setIcon(L.divIcon({ className: 'fleet-measure', iconSize: null,
                html: '<span style="background:#fff;border:1px solid #d84315;padding:1px 4px;white-space:nowrap;' +
                      'font:12px sans-serif">' + text + '</span>' }));
        } };
        tool.onPoint = function () {
            label.setLatLng(tool.points[tool.points.length - 1]);
            tool.label.setContent(distanceText(tool.points));
            if (!shapes.hasLayer(label))
                label.addTo(shapes);
        };
    }

    function distanceText(points) {
        var d = 0;
        for (var i = 1; i < points.length; ++i)
            d += map.distance(points[i - 1], points[i]);
        return d >= 1000 ? (d / 1000).toFixed(2) + '公里' : Math.round(d) + '米';
    }

    // ---- the 51 map shape panel ----------------------------------------------------------

    var panel = null, panelShape = null;

    function buildPanel() {
        panel = L.DomUtil.create('div', 'fleet-panel', map.getContainer());
        panel.style.cssText = 'position:absolute;top:10px;right:10px;width:220px;z-index:1000;background:#fff;' +
            'border:1px solid #888;padding:6px;font:12px sans-serif;display:none';
        panel.innerHTML = '<div>类型：<span class="fp-type"></span></div>' +
            '<div>半径：<span class="fp-radius"></span></div>' +
            '<div>点集：</div><textarea class="fp-points" rows="5" style="width:100%" readonly></textarea>' +
            '<div><button class="fp-submit">提交围栏信息</button> <button class="fp-close">关闭</button></div>';
        L.DomEvent.disableClickPropagation(panel);
        panel.querySelector('.fp-submit').onclick = function () { FM.submitPanel(); };
        panel.querySelector('.fp-close').onclick = function () { panel.style.display = 'none'; };
    }

    var TYPE_NAMES = ['矩形', '圆形', '多边形', '线路'];

    function refreshPanel() {
        if (!panel || !panelShape)
            return;
        var text = shapeText(panelShape);
        var fields = text.split(';');
        panel.querySelector('.fp-type').textContent = TYPE_NAMES[panelShape.type];
        panel.querySelector('.fp-radius').textContent = panelShape.type === 1 ? fields[1] : '';
        panel.querySelector('.fp-points').value = fields.slice(panelShape.type === 1 ? 2 : 1).join(';');
        panel.style.display = 'block';
    }

    FM.submitPanel = function () {
        if (panelShape)
            send('maptoclient:' + shapeText(panelShape));
    };

    // Handles on a finished shape keep it editable; every drag refreshes the panel.
    function makeEditable(shape) {
        var handles = [];
        function handle(ll, moved) {
            var m = L.marker(ll, { draggable: true, icon: L.divIcon({ className: 'fleet-handle', iconSize: [10, 10],
                html: '<div style="width:10px;height:10px;background:#fff;border:2px solid #d84315;box-sizing:border-box"></div>' }) });
            m.on('drag', function () { moved(m.getLatLng()); refreshPanel(); });
            m.addTo(shapes);
            handles.push(m);
            return m;
        }
        var layer = shape.layer;
        if (shape.type === 0) {
            var b = layer.getBounds();
            var a = b.getSouthWest(), c = b.getNorthEast();
            handle(a, function (ll) { a = ll; layer.setBounds(L.latLngBounds(a, c)); });
            handle(c, function (ll) { c = ll; layer.setBounds(L.latLngBounds(a, c)); });
        } else if (shape.type === 1) {
            var rim;
            handle(layer.getLatLng(), function (ll) { layer.setLatLng(ll); });
            rim = L.latLng(layer.getLatLng().lat, layer.getLatLng().lng);
            var edge = map.containerPointToLatLng(map.latLngToContainerPoint(rim).add([20, 0]));
            handle(edge, function (ll) { layer.setRadius(map.distance(layer.getLatLng(), ll)); });
        } else {
            var pts = layer.getLatLngs();
            if (shape.type === 2 && L.Util.isArray(pts[0]))
                pts = pts[0];
            pts.forEach(function (p, i) {
                handle(p, function (ll) { pts[i] = ll; layer.setLatLngs(pts); });
            });
        }
        layer.on('click', refreshPanel);
        shape.handles = handles;
    }

    // ---- start --------------------------------------------------------------------------

    function publishView() {
        var c = map.getCenter();
        var p = fromDisplay(c.lng, c.lat);
        document.title = 'fleetmap:' + map.getZoom() + ',' + p[0].toFixed(6) + ',' + p[1].toFixed(6);
    }

    function addTiles(name) {
        var settings = global.FleetMapSettings || {};
        var template = settings.tiles && settings.tiles[name];
        if (!template)
            return null;
        // Tiles that do not load leave the base map showing through.
        var layer = L.tileLayer(template, { maxZoom: 19, errorTileUrl: '' });
        layer.on('tileerror', function () { FM.tileErrors++; });
        layer.on('tileload', function () { FM.tileLoads++; });
        return layer;
    }
    FM.tileErrors = 0;
    FM.tileLoads = 0;

    FM.start = function (options) {
        cfg = options;
        map = L.map(options.element || 'map', {
            center: latLng(options.center[0], options.center[1]),
            zoom: options.zoom,
            minZoom: options.minZoom || 3,
            maxZoom: options.maxZoom || 18,
            zoomAnimation: false,
            markerZoomAnimation: false,
            keyboard: options.keyboard !== false,
            scrollWheelZoom: options.wheel !== false,
            doubleClickZoom: !!options.doubleClickZoom,
            zoomControl: !!options.zoomControl,
            attributionControl: false,
            preferCanvas: true
        });
        FM.map = map;
        map.createPane('fleetBase').style.zIndex = 250;
        map.createPane('fleetLines').style.zIndex = 420;
        map.createPane('fleetVehicles').style.zIndex = 450;
        map.getContainer().style.background = '#cfe3f3';
        tileLayer = addTiles(options.page);
        if (tileLayer)
            tileLayer.addTo(map);
        prepareBase();
        baseLayer = new CanvasLayer(drawBase, 'fleetBase');
        baseLayer.addTo(map);
        lineLayer = new CanvasLayer(drawLines, 'fleetLines');
        lineLayer.addTo(map);
        vehicleLayer = new CanvasLayer(drawVehicles, 'fleetVehicles');
        vehicleLayer.addTo(map);
        shapes.addTo(map);
        labelNote = L.DomUtil.create('div', 'fleet-label-note', map.getContainer());
        labelNote.style.cssText = 'position:absolute;left:50%;bottom:24px;transform:translateX(-50%);z-index:800;' +
            'display:none;background:rgba(255,255,255,0.9);border:1px solid #999;padding:2px 8px;font:12px sans-serif;' +
            'pointer-events:none';
        labelNote.textContent = '车辆过多，已隐藏部分车牌';
        if (options.scale)
            L.control.scale({ imperial: false }).addTo(map);
        if (options.layerSwitch) {
            var bases = { '离线底图': L.layerGroup() };
            if (tileLayer)
                bases['瓦片地图'] = tileLayer;
            L.control.layers(bases, null, { collapsed: true }).addTo(map);
        }
        map.on('click', function (e) {
            if (tool)
                return;
            openBubble(vehicleAt(e.containerPoint));
        });
        var hoverTimer = null;
        map.on('mousemove', function (e) {
            if (tool || hoverTimer)
                return;
            hoverTimer = setTimeout(function () {
                hoverTimer = null;
                openBubble(vehicleAt(e.containerPoint));
            }, 150);
        });
        map.on('moveend zoomend', publishView);
        publishView();
        if (options.panel)
            buildPanel();
        if (options.toolbar)
            options.toolbar.forEach(function (b) {
                var bar = document.getElementById('toolbar');
                var btn = document.createElement('button');
                btn.textContent = b[0];
                btn.onclick = b[1];
                bar.appendChild(btn);
            });
        FM.ready = true;
    };

    // ---- the page functions ---------------------------------------------------------------

    FM.zoomIn = function () { map.zoomIn(); };
    FM.zoomOut = function () { map.zoomOut(); };
    FM.getZoom = function () { return map.getZoom(); };
    FM.setZoom = function (z) {
        z = Math.trunc(num(z));
        if (z > 0)
            map.setZoom(z);
    };
    FM.CenterX = function () { var c = map.getCenter(); return fromDisplay(c.lng, c.lat)[0]; };
    FM.CenterY = function () { var c = map.getCenter(); return fromDisplay(c.lng, c.lat)[1]; };
    FM.setCenter = function (lon, lat) {
        var ll = latLng(lon, lat);
        if (!isNaN(ll.lat) && !isNaN(ll.lng))
            centreOn(ll);
    };
    FM.setCenterZoom = function (zoom, lon, lat) {
        zoom = num(zoom);
        if (!(zoom >= 0))
            return;
        lon = num(lon);
        lat = num(lat);
        var centre = lon > 0 && lat > 0 ? latLng(lon, lat) : map.getCenter();
        map.setView(centre, Math.trunc(zoom), { reset: true });
    };

    FM.addpoiLable = function (key, lon, lat, html, icon, label) {
        setVehicle(makeVehicle(key, lon, lat, html, icon, label));
        vehicleLayer.schedule();
    };

    FM.addpoiLableisdel = function (key, lon, lat, html, icon, label, centre, replace) {
        var v = makeVehicle(key, lon, lat, html, icon, label);
        if (cfg.appendPlace) {
            var place = placeName(v.ll.lng, v.ll.lat);
            if (place)
                v.html += (cfg.datum === 'gcj' ? ';' : '<br>') + '位置：' + escapeHtml(place);
        }
        if (replace === true || replace === 'true' || replace === 1 || !slotOf.has(v.key))
            setVehicle(v);
        else
            addTrailPoint(v);
        if (centre === true || centre === 'true' || centre === 1)
            centreOn(v.ll);
        vehicleLayer.schedule();
    };

    // A vehicle deleted from the fleet: its marker, its trail and its open bubble go.
    FM.removeVehicle = function (key) {
        key = String(key);
        var slot = slotOf.get(key);
        if (slot !== undefined) {
            slotOf.delete(key);
            releaseSlot(slot);
        }
        trailSlots = trailSlots.filter(function (t) {
            if (store.keys[t] !== key)
                return true;
            releaseSlot(t);
            return false;
        });
        if (bubbleKey === key) {
            map.closePopup();
            bubbleKey = null;
        }
        vehicleLayer.schedule();
    };

    // The map follows the line's end unless `centre` is false (a replay the operator does not
    // want followed).
    FM.addLine = function (lon1, lat1, lon2, lat2, centre) {
        var a = latLng(lon1, lat1), b = latLng(lon2, lat2);
        if (isNaN(a.lat + a.lng + b.lat + b.lng))
            throw new Error('line end is not a number');
        segments.push([a.lng, a.lat, b.lng, b.lat]);
        if (centre !== false && centre !== 'false' && centre !== 0)
            centreOn(b);
        lineLayer.schedule();
    };

    // The map shows the whole line unless `fit` is false.
    FM.addPLine = function (lons, lats, fit) {
        var xs = String(lons).split(','), ys = String(lats).split(',');
        var pts = [];
        for (var i = 0; i < xs.length && i < ys.length; ++i) {
            if (xs[i] === '')
                break;
            var ll = latLng(xs[i], ys[i]);
            if (!isNaN(ll.lat) && !isNaN(ll.lng))
                pts.push([ll.lng, ll.lat]);
        }
        if (pts.length === 0)
            return;
        polylines.push(pts);
        if (fit !== false && fit !== 'false' && fit !== 0) {
            // The whole line in view (a track overview), at the closest zoom that shows it.
            var bounds = L.latLngBounds(pts.map(function (p) { return [p[1], p[0]]; }));
            if (pts.length > 1 && !bounds.getNorthEast().equals(bounds.getSouthWest()))
                map.fitBounds(bounds, { padding: [30, 30], animate: false });
            else
                centreOn(L.latLng(pts[0][1], pts[0][0]));
        }
        lineLayer.schedule();
    };

    FM.clearOverlays = function () {
        stopTool();
        resetStore();
        segments = [];
        polylines = [];
        shapes.clearLayers();
        overlays.clear();
        pois.forEach(function (m) { map.removeLayer(m); });
        pois.clear();
        panelShape = null;
        if (panel)
            panel.style.display = 'none';
        map.closePopup();
        vehicleLayer.schedule();
        lineLayer.schedule();
    };

    FM.ceju = function () { measure(); };

    // Rectangle selection ("区域查车"): the 51 map page reports west, north, east and south in
    // E5 units at once; the generic page reports four bare degrees.
    FM.drawrect = function () {
        startTool('rect', function (t) {
            var b = t.layer.getBounds();
            shapes.removeLayer(t.layer);
            var nw = fromDisplay(b.getWest(), b.getNorth()), se = fromDisplay(b.getEast(), b.getSouth());
            if (cfg.rectE5)
                send('togpsclient:x1=' + Math.round(nw[0] * 1e5) + ',y1=' + Math.round(nw[1] * 1e5) +
                     ',x2=' + Math.round(se[0] * 1e5) + ',y2=' + Math.round(se[1] * 1e5));
            else
                send('togpsclient:' + [nw[0], nw[1], se[0], se[1]].map(function (v) { return v.toFixed(6); }).join(','));
        });
    };

    function shapeTool(kind, type) {
        return function () {
            startTool(kind, function (t) {
                var shape = { type: type, layer: t.layer };
                if (cfg.panel) {
                    // The 51 map page keeps the shape editable and reports it from its panel.
                    panelShape = shape;
                    makeEditable(shape);
                    refreshPanel();
                } else {
                    send('maptoclient:' + shapeText(shape));
                }
            });
        };
    }
    FM.createRect = shapeTool('rect', 0);
    FM.createCircle = shapeTool('circle', 1);
    FM.createPolygon = shapeTool('polygon', 2);
    FM.createLine = shapeTool('line', 3);

    // A picked point for an annotation ("maptoclient:4;lon,lat"); the generic page reports
    // its point tool as a rectangle-selection text instead.
    FM.createPoint = function () {
        startTool('point', function (t) {
            if (cfg.page === 'zaviri') {
                var p = fromDisplay(t.points[0].lng, t.points[0].lat);
                send('togpsclient:x1=' + p[0].toFixed(6) + ',y1=' + p[1].toFixed(6));
            } else {
                send('maptoclient:4;' + reportPoint(t.points[0]));
            }
        });
    };

    // The generic page's circle tool: centre and radius as bare values.
    FM.createCircleSelection = function () {
        startTool('circle', function (t) {
            var c = t.layer.getLatLng();
            var p = fromDisplay(c.lng, c.lat);
            shapes.removeLayer(t.layer);
            send('togpsclient:' + p[0].toFixed(6) + ',' + p[1].toFixed(6) + ',' + t.layer.getRadius().toFixed(2));
        });
    };

    function parsePoints(text) {
        return String(text).split(';').filter(function (s) { return s !== ''; }).map(function (s) {
            var f = s.split(',');
            return latLng(f[0], f[1]);
        });
    }

    FM.addOverlay = function (id, points, type) {
        id = String(id);
        type = Math.trunc(num(type));
        // A fence shown again may have been edited: its old shape goes.
        var existing = overlays.get(id);
        if (existing) {
            shapes.removeLayer(existing);
            overlays.delete(id);
        }
        var layer;
        if (type === 1) {
            var f = String(points).split(';');
            var centre = parsePoints(f.slice(1).join(';'))[0];
            layer = L.circle(centre, { radius: num(f[0]), color: '#6a1b9a', weight: 2, fillOpacity: 0.1 });
        } else {
            var pts = parsePoints(points);
            if (type === 0)
                layer = L.rectangle(L.latLngBounds(pts[0], pts[1]), { color: '#6a1b9a', weight: 2, fillOpacity: 0.1 });
            else if (type === 2)
                layer = L.polygon(pts, { color: '#6a1b9a', weight: 2, fillOpacity: 0.1 });
            else
                layer = L.polyline(pts, { color: '#6a1b9a', weight: 3 });
        }
        layer.addTo(shapes);
        overlays.set(id, layer);
        centreOn(layer.getBounds().getCenter());
    };

    FM.addpoi = function (key, lon, lat, title) {
        FM.deletelable(key);
        // An annotation comes with its name as the key and no title: the marker shows the name.
        var text = String(title || key || '');
        var m = L.marker(latLng(lon, lat), {
            icon: L.icon({ iconUrl: ICON_DIR + 'poi.ico', iconSize: [16, 16], iconAnchor: [8, 15] }),
            title: text
        }).bindTooltip(escapeHtml(text), { permanent: true, direction: 'right', offset: [6, -8] });
        m.addTo(map);
        pois.set(String(key), m);
    };

    FM.deletelable = function (key) {
        var m = pois.get(String(key));
        if (m) {
            map.removeLayer(m);
            pois.delete(String(key));
        }
    };

    // The Google page's vehicle call: plate, position (twice), speed, alarm text, address,
    // icon, time text and a reserved 0; the bubble is made here from those fields.
    FM.AddOrMoveCarObject = function (plate, lon, lat, lon2, lat2, speed, alarm, address, icon, time) {
        var html = '<div align=left>车牌：' + escapeHtml(plate) + '<br>时间：' + escapeHtml(time) + '<br>速度：' +
                   escapeHtml(speed) + '<br>警情：' + escapeHtml(alarm) + '<br>位置：' + escapeHtml(address) + '</div>';
        FM.addpoiLable(plate, lon, lat, html, icon, plate);
    };

    FM.callback = function () { return true; };

    // The satellite buttons of the Gaode page show or hide the configured tiles.
    FM.showTiles = function (on) {
        if (!tileLayer)
            return false;
        if (on) tileLayer.addTo(map); else map.removeLayer(tileLayer);
        baseLayer.redraw();
        return true;
    };

    // ---- state for the console's tests and the benchmark page ---------------------------

    FM.state = function () {
        var c = map.getCenter();
        var centre = fromDisplay(c.lng, c.lat);
        return {
            page: cfg.page, zoom: map.getZoom(), center: centre, vehicles: slotOf.size, trail: trailSlots.length,
            keys: Array.from(slotOf.keys()), segments: segments.length, polylines: polylines.length,
            shapes: shapes.getLayers().length, overlays: Array.from(overlays.keys()),
            pois: Array.from(pois.keys()), tool: tool ? tool.kind : '', panel: panel ? panel.style.display : '',
            panelPoints: panel ? panel.querySelector('.fp-points').value : '', sent: FM.sent.slice(),
            tiles: !!tileLayer, tileLoads: FM.tileLoads, tileErrors: FM.tileErrors, base: !!baseData,
            frames: FM.frames, layerFrame: layerFrame, labelsShown: labelStats.shown,
            labelsHidden: labelStats.hidden, iconsDrawn: iconStats.drawn, iconsHidden: iconStats.hidden, labelNote: labelNote && labelNote.style.display !== 'none' ? labelNote.textContent : '',
            bubble: bubble && map.hasLayer(bubble) ? bubbleKey : null
        };
    };

    FM.vehicle = function (key) {
        var slot = slotOf.get(String(key));
        if (slot === undefined)
            return null;
        var s = store, p = fromDisplay(s.lng[slot], s.lat[slot]);
        return { lon: p[0], lat: p[1], displayLon: s.lng[slot], displayLat: s.lat[slot], icon: iconNames[s.icon[slot]],
                 label: s.labels[slot], html: s.htmls[slot], state: s.state[slot], heading: s.heading[slot] };
    };

    // What the vehicle layer drew last: where (map pixels of the view) the vehicle stands,
    // or null when the last redraw did not draw it.
    FM.drawnVehicle = function (key) {
        var slot = slotOf.get(String(key));
        if (slot === undefined || store.drawnFrame[slot] !== layerFrame)
            return null;
        var p = map.layerPointToContainerPoint(L.point(vehicleLayer._origin.x + store.drawnX[slot],
                                                       vehicleLayer._origin.y + store.drawnY[slot]));
        return { x: p.x, y: p.y, frame: layerFrame };
    };

    // The opacity (0..255) of the vehicle layer's own pixel at a point of the view.
    FM.vehicleLayerAlpha = function (x, y) {
        var layer = vehicleLayer, lp = map.containerPointToLayerPoint([x, y]);
        var cx = Math.round((lp.x - layer._origin.x) * layer._ratio), cy = Math.round((lp.y - layer._origin.y) * layer._ratio);
        return layer._canvas.getContext('2d').getImageData(cx, cy, 1, 1).data[3];
    };

    FM.placeName = placeName;
    FM.toDisplay = toDisplay;

    // The page functions as the console calls them: globals of the page's window.
    FM.exportGlobals = function (names) {
        names.forEach(function (n) {
            global[n] = function () { return FM[n].apply(FM, arguments); };
        });
    };
})(window);
