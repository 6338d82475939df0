// The built-in decoration layout: styles, debug settings, the alarm bitmap, nine anchors, eight
// list-box widgets and five bars. Widgets are listed parents first, so that a reader resolving
// them in order always finds a widget's parent placed already.
#include "DefaultDecorationLayout.h"

// Ties its sections together by name: a bar object picks its widget through "target-widget", a
// widget picks its colours through "style" and its place through an anchor or a parent, so a
// renamed entry must be renamed wherever it is referred to. The accelerometer rows hang below
// pir-left: that starts at 8vh and is 2vh high, so x starts at 8 + 2 + 2 = 12vh, y at 14vh and z
// at 16vh. Moving or resizing pir-left therefore shifts all three. Each bar repeats its widget's
// fixed 50vw by 2vh size, so both change together. The raw string ends at the first )json"
// sequence, which the text must not contain.
const char DefaultDecorationLayout[] = R"json({
  "layout": {
    "type": "layout",
    "version": "1",
    "styles": {
      "default": {
        "font-name": "Consolas",
        "font-size": "20px",
        "font-scale": "100%",
        "foreground-color": "BFFFFFFF",
        "background-color": "7F000000",
        "stroke-color": "7F0000FF",
        "stroke-width": "2px"
      },
      "accelerometer-x": {
        "foreground-color": "7F00FFFF",
        "background-color": "3F000000"
      },
      "accelerometer-y": {
        "foreground-color": "7F007FFF",
        "background-color": "3F000000"
      },
      "accelerometer-z": {
        "foreground-color": "7F0000FF",
        "background-color": "3F000000"
      },
      "pir-left": {
        "foreground-color": "7FFF0000",
        "background-color": "3F000000"
      },
      "pir-right": {
        "direction": "rtl",
        "foreground-color": "7FFF0000",
        "background-color": "3F000000"
      }
    },
    "debug": {
      "show-debug-overlay": false,
      "show-widget-overlay": false,
      "widget-overlay-color": "3F00FF00",
      "show-content-outlines": false,
      "content-outline-color": "FF00FFFF",
      "show-anchors": false,
      "anchor-color": "FFF000F0",
      "hide-content": false,
      "style": "debug"
    },
    "assets": {
      "alarm": {
        "type": "bitmap",
        "filename": "./alarm.png",
        "properties": {
          "color": "FFFFFF00",
          "size": "32px,32px"
        }
      }
    },
    "anchors": {
      "top-left": "0vw, 0vh",
      "top-center": "50vw, 0vh",
      "top-right": "100vw, 0vh",
      "center-left": "0vw, 50vh",
      "center": "50vw, 50vh",
      "center-right": "100vw, 50vh",
      "bottom-left": "0vw, 100vh",
      "bottom-center": "50vw, 100vh",
      "bottom-right": "100vw, 100vh"
    },
    "widgets": {
      "alarm": {
        "type": "listbox",
        "connection": {
          "anchor": "top-left",
          "widget-connection": "top-left",
          "offset": "10px, 10px",
          "layer": 3
        }
      },
      "pir-left": {
        "type": "listbox",
        "style": "pir-left",
        "min-size": "50vw, 2vh",
        "max-size": "50vw, 2vh",
        "connection": {
          "anchor": "top-left",
          "widget-connection": "top-left",
          "offset": "0, 8vh",
          "layer": 1
        }
      },
      "pir-right": {
        "type": "listbox",
        "style": "pir-right",
        "min-size": "50vw, 2vh",
        "max-size": "50vw, 2vh",
        "connection": {
          "anchor": "top-right",
          "widget-connection": "top-right",
          "offset": "0, 8vh",
          "layer": 1
        }
      },
      "accelerometer-x": {
        "type": "listbox",
        "style": "accelerometer-x",
        "min-size": "50vw, 2vh",
        "max-size": "50vw, 2vh",
        "connection": {
          "parent": "pir-left",
          "parent-connection": "bottom-left",
          "widget-connection": "top-left",
          "offset": "0, 2vh",
          "layer": 1
        }
      },
      "accelerometer-y": {
        "type": "listbox",
        "style": "accelerometer-y",
        "min-size": "50vw, 2vh",
        "max-size": "50vw, 2vh",
        "connection": {
          "parent": "accelerometer-x",
          "parent-connection": "bottom-left",
          "widget-connection": "top-left",
          "offset": "0, 0",
          "layer": 1
        }
      },
      "accelerometer-z": {
        "type": "listbox",
        "style": "accelerometer-z",
        "min-size": "50vw, 2vh",
        "max-size": "50vw, 2vh",
        "connection": {
          "parent": "accelerometer-y",
          "parent-connection": "bottom-left",
          "widget-connection": "top-left",
          "offset": "0, 0",
          "layer": 1
        }
      },
      "radar-targets": {
        "type": "listbox",
        "min-size": "100vw, 100vh",
        "max-size": "100vw, 100vh",
        "connection": {
          "anchor": "top-left",
          "widget-connection": "top-left",
          "offset": "0, 0",
          "layer": 2
        }
      },
      "stracks": {
        "type": "listbox",
        "min-size": "100vw, 100vh",
        "max-size": "100vw, 100vh",
        "connection": {
          "anchor": "top-left",
          "widget-connection": "top-left",
          "offset": "0, 0",
          "layer": 2
        }
      }
    },
    "objects": {
      "accelerometer-x": {
        "target-widget": "accelerometer-x",
        "type": "bar",
        "properties": {
          "data": "accel-x",
          "height": "2vh",
          "width": "50vw"
        }
      },
      "accelerometer-y": {
        "target-widget": "accelerometer-y",
        "type": "bar",
        "properties": {
          "data": "accel-y",
          "height": "2vh",
          "width": "50vw"
        }
      },
      "accelerometer-z": {
        "target-widget": "accelerometer-z",
        "type": "bar",
        "properties": {
          "data": "accel-z",
          "height": "2vh",
          "width": "50vw"
        }
      },
      "pir-left": {
        "target-widget": "pir-left",
        "type": "bar",
        "properties": {
          "data": "pir-left",
          "height": "2vh",
          "width": "50vw"
        }
      },
      "pir-right": {
        "target-widget": "pir-right",
        "type": "bar",
        "properties": {
          "data": "pir-right",
          "height": "2vh",
          "width": "50vw"
        }
      }
    }
  }
}
)json";
