// The window member: the calling window and the drag region.
(function () {
  function startDragging() {
    return invoke("plugin:window|start_dragging", { label: config.label });
  }

  function toggleMaximize() {
    return invoke("plugin:window|internal_toggle_maximize", { label: config.label });
  }

  // The drag region: a left press on an element that itself carries the attribute (with any
  // value but "false") moves the window; a double press toggles the maximised state.
  function onMouseDown(event) {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof ElementType)) return;
    const value = target.getAttribute(config.dragRegion);
    if (value === null || value === "false") return;
    event.preventDefault();
    const action = event.detail === 2 ? toggleMaximize() : startDragging();
    action.catch(logError);
  }
  window.addEventListener("mousedown", onMouseDown, true);

  defineMember("window", {
    label: config.label,
    startDragging: startDragging,
    toggleMaximize: toggleMaximize,
  });
})();
