;(function () {
  let zoomLevel = 1

  const applyZoom = (level) => {
    zoomLevel = Math.min(Math.max(level, 0.2), 10)
    window.__VEYRA_INTERNALS__.invoke('plugin:webview|set_webview_zoom', { value: zoomLevel })
  }

  window.addEventListener('keydown', (event) => {
    if (!event.metaKey) {
      return
    }
    if (event.key === '-') {
      applyZoom(zoomLevel - 0.2)
    } else if (event.key === '=' || event.key === '+') {
      applyZoom(zoomLevel + 0.2)
    } else if (event.key === '0') {
      applyZoom(1)
    }
  })

  // Wheel listeners on the window are passive by default in WebKit; cancelling needs an active one.
  window.addEventListener(
    'mousewheel',
    (event) => {
      if (!event.ctrlKey) {
        return
      }
      event.preventDefault()
      applyZoom(event.deltaY < 0 ? zoomLevel + 0.2 : zoomLevel - 0.2)
    },
    { passive: false }
  )
})()
