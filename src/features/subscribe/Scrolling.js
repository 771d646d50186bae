.pragma library
// Keeps the control that has the keyboard focus inside the visible part of a page's Flickable:
// Tab then moves through a long page as through a short one, and a screen reader sees the
// control as showing.

function isInside(item, ancestor) {
    for (var i = item; i; i = i.parent) {
        if (i === ancestor) return true
    }
    return false
}

function ensureVisible(flick, content, item) {
    if (!item || !isInside(item, content)) return
    var top = item.mapToItem(content, 0, 0).y + content.y
    var margin = 16
    if (top - margin < flick.contentY) {
        flick.contentY = Math.max(0, top - margin)
    } else if (top + item.height + margin > flick.contentY + flick.height) {
        flick.contentY = Math.min(Math.max(0, flick.contentHeight - flick.height),
                                  top + item.height + margin - flick.height)
    }
}
