// The "notification" plugin's page interface: window.velqo.notification.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  function isPermissionGranted() {
    return invoke("plugin:notification|is_permission_granted", {});
  }

  // Resolves to "granted": the desktop asks no permission of a program.
  function requestPermission() {
    return invoke("plugin:notification|request_permission", {});
  }

  // Takes {title, body, icon} (icon: a themed icon name or an absolute file path), or just the
  // title.
  function sendNotification(options) {
    const o = typeof options === "string" ? { title: options } : options || {};
    return invoke("plugin:notification|notify", {
      options: {
        title: o.title === undefined || o.title === null ? undefined : String(o.title),
        body: o.body === undefined || o.body === null ? undefined : String(o.body),
        icon: o.icon === undefined || o.icon === null ? undefined : String(o.icon),
      },
    });
  }

  const api = {
    isPermissionGranted: isPermissionGranted,
    requestPermission: requestPermission,
    sendNotification: sendNotification,
  };

  velqo.__shell.addMember("notification", api);
})();
