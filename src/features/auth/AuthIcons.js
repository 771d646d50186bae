.pragma library
// Line icons of the sign-in screens, on the 24 × 24 grid of the shared Icon.
var paths = {
    "eye": "M2 12 C4.5 7 8 5 12 5 C16 5 19.5 7 22 12 C19.5 17 16 19 12 19 C8 19 4.5 17 2 12 Z M12 9 A3 3 0 1 0 12 15 A3 3 0 1 0 12 9 Z",
    "eye_off": "M2 12 C4.5 7 8 5 12 5 C16 5 19.5 7 22 12 C19.5 17 16 19 12 19 C8 19 4.5 17 2 12 Z M4 4 L20 20",
    "chevron_down": "M6 9 L12 15 L18 9",
    "chevron_up": "M6 15 L12 9 L18 15",
    "delete": "M4 7 H20 M9 7 V4 H15 V7 M6 7 L7 20 H17 L18 7 M10 11 V16 M14 11 V16",
    "close": "M6 6 L18 18 M18 6 L6 18",
    "desktop": "M3 4 H21 V16 H3 Z M8 20 H16 M12 16 V20",
    "laptop": "M5 5 H19 V15 H5 Z M2 19 H22 L20 15 H4 Z",
    "phone": "M7 2 H17 V22 H7 Z M11 18 H13",
    "device": "M4 6 H20 V18 H4 Z M8 10 H16 M8 14 H13",
    "devices": "M2 5 H16 V15 H2 Z M6 19 H12 M9 15 V19 M18 9 H22 V19 H18 Z",
    "refresh": "M20 12 A8 8 0 1 1 17.7 6.3 M20 3 V8 H15",
    "help": "M12 2 A10 10 0 1 0 12 22 A10 10 0 1 0 12 2 Z M9.5 9.5 C9.5 7.5 14.5 7.5 14.5 9.8 C14.5 11.5 12 11.8 12 14 M12 17 V17.5",
    "check": "M5 12.5 L10 17.5 L19 7",
    "shield": "M12 2 L4 5 V11 C4 16 7.4 20.5 12 22 C16.6 20.5 20 16 20 11 V5 Z M8.5 12 L11 14.5 L15.5 9.5",
    "arrow_right": "M4 12 H20 M14 6 L20 12 L14 18",
    "back": "M15 5 L8 12 L15 19"
}
