// What the loader page looks for before it sends its window here.
window.VELQO_APP_STATUS = { ready: true };
