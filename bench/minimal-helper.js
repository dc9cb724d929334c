// The least a page can do for a call: post it, read the answer, settle a promise. No ids, no
// headers, no callback table on the scheme; a document whose policy refuses the scheme (its first
// request fails) uses the message handler instead, where the program answers by evaluating a
// callback with the id the message carried.
;(function () {
  // No headers, or with --headers the four the shell's calls carry (fixed values).
  const headers = /* request headers */ undefined
  const pending = new Map()
  let next = 0
  let useMessages = false

  const message = (cmd, payload) =>
    new Promise((resolve) => {
      const id = ++next
      pending.set(id, resolve)
      window.webkit.messageHandlers.ipc.postMessage(id + ' ' + cmd + ' ' + JSON.stringify(payload))
    })

  const invoke = (cmd, payload = {}) => {
    if (useMessages) return message(cmd, payload)
    return fetch('ipc://localhost/' + cmd, { method: 'POST', body: JSON.stringify(payload), headers })
      .then((response) => response.json())
      .catch(() => {
        useMessages = true
        return message(cmd, payload)
      })
  }

  const runCallback = (id, value) => {
    const resolve = pending.get(id)
    pending.delete(id)
    if (resolve) resolve(value)
  }

  Object.defineProperty(window, '__VEYRA_INTERNALS__', { value: { invoke, runCallback } })
})()
