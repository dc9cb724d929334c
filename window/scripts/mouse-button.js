// Replays a back / forward mouse button press or release on the page, since the engine does
// not turn those buttons into DOM events or history moves by itself.
(function () {
  var x = __RAW_x__;
  var y = __RAW_y__;
  var button = __RAW_button__;
  var type = __RAW_type__;
  var element = document.elementFromPoint(x, y);
  if (!element) {
    throw new Error("no element at " + x + ", " + y);
  }
  // MouseEventInit has no x, pageX or layerX: the engine derives them from clientX / clientY
  // (plus the scroll offset for pageX), and cancelBubble already starts out false.
  var event = new MouseEvent(type, {
    view: window,
    button: button,
    buttons: __RAW_buttons__,
    detail: __RAW_detail__,
    bubbles: true,
    cancelable: true,
    composed: true,
    clientX: x,
    clientY: y,
    screenX: window.screenX + x,
    screenY: window.screenY + y,
    ctrlKey: __RAW_ctrl_key__,
    metaKey: __RAW_meta_key__,
    shiftKey: __RAW_shift_key__,
    altKey: __RAW_alt_key__
  });
  element.dispatchEvent(event);
  if (type === "mouseup" && !event.defaultPrevented) {
    if (button === 3) {
      window.history.back();
    } else if (button === 4) {
      window.history.forward();
    }
  }
})();
