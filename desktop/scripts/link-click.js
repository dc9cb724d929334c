// Links meant for a new window go to the shell instead of the web view. Listening on the
// window in the bubbling phase lets the page's own handlers cancel a click first.
const interceptedSchemes = ['http:', 'https:', 'mailto:', 'tel:']

window.addEventListener('click', (event) => {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
    return
  }
  // The composed path also reaches anchors that hold the clicked element inside a shadow root.
  const anchor = event
    .composedPath()
    .find((entry) => entry instanceof Node && entry.nodeName.toUpperCase() === 'A')
  if (!anchor || !anchor.href) {
    return
  }
  if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) {
    return
  }
  const url = new URL(anchor.href)
  if (!interceptedSchemes.includes(url.protocol)) {
    return
  }
  event.preventDefault()
  window.__VEYRA_INTERNALS__.invoke('plugin:opener|open_url', { url })
})
