// The "positioner" plugin's page interface: window.velqo.positioner.
//   await velqo.positioner.moveWindow(velqo.positioner.Position.TopRight);
// Moves the calling window to that place on its monitor's work area. The tray positions are
// listed too; they fail, as there is no tray.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;
  const StringType = String;

  const Position = Object.freeze({
    TopLeft: "TopLeft",
    TopRight: "TopRight",
    BottomLeft: "BottomLeft",
    BottomRight: "BottomRight",
    TopCenter: "TopCenter",
    BottomCenter: "BottomCenter",
    LeftCenter: "LeftCenter",
    RightCenter: "RightCenter",
    Center: "Center",
    TrayLeft: "TrayLeft",
    TrayBottomLeft: "TrayBottomLeft",
    TrayRight: "TrayRight",
    TrayBottomRight: "TrayBottomRight",
    TrayCenter: "TrayCenter",
    TrayBottomCenter: "TrayBottomCenter",
  });

  function moveWindow(position) {
    return invoke("plugin:positioner|move_window", { position: StringType(position) });
  }

  const api = { Position: Position, moveWindow: moveWindow };

  velqo.__shell.addMember("positioner", api);
})();
