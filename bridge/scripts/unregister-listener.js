(event, eventId) => {
  const store = window['__internal_unstable_listeners_object_id__']
  const listeners = store ? store[event] : undefined
  const listener = listeners ? listeners[eventId] : undefined
  if (listener) {
    window.__VEYRA_INTERNALS__.unregisterCallback(listener.handlerId)
  }
}
