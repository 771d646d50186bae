.pragma library
// Line icons of the purchase screens on the widgets' 24 × 24 grid (SVG paths for Icon.path).

var megaphone = "M3 10 V14 H6 L13 18 V6 L6 10 Z M16 9 C17.5 10.5 17.5 13.5 16 15 M18.5 6.5 C21.5 9.5 21.5 14.5 18.5 17.5 M6 14 L7.5 20 H10 L9 15.5"
var wallet = "M3 7 H19 A2 2 0 0 1 21 9 V18 A2 2 0 0 1 19 20 H5 A2 2 0 0 1 3 18 Z M3 7 L16 3.5 V7 M16 12.5 H21 V15.5 H16 Z"
var chat = "M4 5 H20 V16 H11 L6 20 V16 H4 Z M8 10.5 H8.2 M12 10.5 H12.2 M16 10.5 H16.2"
var coin = "M12 2.5 A9.5 9.5 0 1 0 12 21.5 A9.5 9.5 0 1 0 12 2.5 Z M8 7.5 H16 M12 7.5 V17 M8.5 11 C10.5 12 13.5 12 15.5 11"
var rocket = "M12 2.5 C16 5 17.5 9.5 16 15 H8 C6.5 9.5 8 5 12 2.5 Z M12 8 A1.8 1.8 0 1 0 12 11.6 A1.8 1.8 0 1 0 12 8 Z M8 15 L5 18.5 H9 M16 15 L19 18.5 H15 M10.5 18 L12 21.5 L13.5 18"
var copy = "M8 8 H19 V20 H8 Z M5 16 V4 H15"
var bolt = "M13 2 L5 13.5 H11 L10 22 L19 10 H13 Z"
var infinity = "M12 12 C9.5 8 5 8 5 12 C5 16 9.5 16 12 12 C14.5 8 19 8 19 12 C19 16 14.5 16 12 12 Z"
var video = "M3 6.5 H16 V17.5 H3 Z M16 10.5 L21 7.5 V16.5 L16 13.5"
var link = "M10 14 L14 10 M8.5 11.5 L6.5 13.5 A3.5 3.5 0 0 0 11.5 18.5 L13.5 16.5 M15.5 12.5 L17.5 10.5 A3.5 3.5 0 0 0 12.5 5.5 L10.5 7.5"
var warning = "M12 3 L22 20 H2 Z M12 9.5 V14 M12 17 V17.2"
var radioOn = "M12 3 A9 9 0 1 0 12 21 A9 9 0 1 0 12 3 Z M12 8.5 A3.5 3.5 0 1 0 12 15.5 A3.5 3.5 0 1 0 12 8.5 Z"
var radioOff = "M12 3 A9 9 0 1 0 12 21 A9 9 0 1 0 12 3 Z"

function method(name) {
    if (name === "wallet") return wallet
    if (name === "chat") return chat
    return coin
}
