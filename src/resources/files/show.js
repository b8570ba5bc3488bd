// Pictures are laid out in columns of 340 pixels: box n sits at row n div c, column n mod c,
// with c the number of whole columns that fit the page (at least one).
var pictures = [];

function columnCount() {
    var c = Math.floor(document.body.clientWidth / 340);
    return c < 1 ? 1 : c;
}

function place(item, n, c, captionOffset) {
    var top = 10 + Math.floor(n / c) * 260;
    var left = 10 + (n % c) * 340;
    item.box.style.top = top + "px";
    item.box.style.left = left + "px";
    item.caption.style.top = (top + captionOffset) + "px";
    item.caption.style.left = (left + 10) + "px";
}

// Web and file addresses (and paths relative to the page) are shown and linked; any other
// scheme is not: a picture address from the server could otherwise be a "javascript:" address
// that runs when the picture is clicked.
function pictureAddress(path) {
    var text = String(path);
    var scheme = /^\s*([a-z][a-z0-9+.-]*):/i.exec(text);
    return !scheme || /^(https?|file)$/i.test(scheme[1]) ? text : "";
}

function addimg(car, path, dt, dn) {
    var box = document.createElement("div");
    box.className = "picbox";
    var address = pictureAddress(path);
    var img = document.createElement("img");
    if (address)
        img.src = address;
    img.width = 320;
    img.height = 240;
    if (address) {
        var link = document.createElement("a");
        link.href = address;
        link.target = "_blank";
        link.title = String(car);
        link.appendChild(img);
        box.appendChild(link);
    } else {
        box.appendChild(img);
    }

    var caption = document.createElement("div");
    caption.className = "piccaption";
    caption.appendChild(document.createTextNode("³µÅÆ£º" + car + ";Ê±¼ä£º" + dt));

    document.body.appendChild(box);
    document.body.appendChild(caption);
    var item = { box: box, caption: caption };
    place(item, pictures.length, columnCount(), 210);
    pictures.push(item);
}

function divreset() {
    var c = columnCount();
    for (var n = 0; n < pictures.length; n++)
        place(pictures[n], n, c, 10);
}

window.addEventListener("resize", divreset);
