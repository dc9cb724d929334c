// A plain assignment on purpose: pages may still put their own print in place.
window.print = function () {
  return window.__VEYRA_INTERNALS__.invoke('plugin:webview|print')
}
