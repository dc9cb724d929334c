// The shell only uses the brownfield pattern: a call goes to the channel exactly as the page made it.
Object.defineProperty(window.__VEYRA_INTERNALS__, 'ipc', {
  value: Object.freeze((message) => {
    window.__VEYRA_INTERNALS__.postMessage(message)
  })
})
