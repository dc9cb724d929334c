// Enough of the shell's page bridge for the round-trip page to run unchanged: a callback
// registry, invoke, a POST to the "ipc" scheme with the same headers, and after one failed
// request the "ipc" message handler for the rest of the document.
;(function () {
  const callbacks = new Map()
  let useMessages = false

  const register = (callback) => {
    const id = window.crypto.getRandomValues(new Uint32Array(1))[0]
    callbacks.set(id, callback)
    return id
  }
  const runCallback = (id, data) => {
    const callback = callbacks.get(id)
    if (callback) callback(data)
  }

  function send(message) {
    const { cmd, callback, error, payload } = message
    if (useMessages) {
      window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd, callback, error, payload }))
      return
    }
    const headers = new Headers({
      'Content-Type': 'application/json',
      'Veyra-Callback': callback,
      'Veyra-Error': error,
      'Veyra-Invoke-Key': 'bare'
    })
    fetch('ipc://localhost/' + encodeURIComponent(cmd), { method: 'POST', body: JSON.stringify(payload), headers })
      .then((response) => {
        const id = response.headers.get('Veyra-Response') === 'ok' ? callback : error
        return response.json().then((value) => ({ id, value }))
      })
      .then(
        ({ id, value }) => runCallback(id, value),
        () => {
          useMessages = true
          send(message)
        }
      )
  }

  const invoke = (cmd, payload = {}) =>
    new Promise((resolve, reject) => {
      const callback = register((value) => {
        callbacks.delete(callback)
        callbacks.delete(error)
        resolve(value)
      })
      const error = register((reason) => {
        callbacks.delete(callback)
        callbacks.delete(error)
        reject(reason)
      })
      send({ cmd, callback, error, payload })
    })

  Object.defineProperty(window, '__VEYRA_INTERNALS__', { value: { invoke, runCallback } })
})()
