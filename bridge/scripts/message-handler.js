// The message channel to the shell. Frozen so a page cannot swap the sender under the bridge.
Object.defineProperty(window, 'ipc', {
  value: Object.freeze({
    postMessage: (message) => {
      window.webkit.messageHandlers.ipc.postMessage(message)
    }
  })
})
