// The least a page can do for a call: post it, read the answer, settle a promise. No ids, no
// headers, no callback table on the scheme; a document whose policy refuses the scheme (its first
// request fails) uses the message handler instead, where the program answers by evaluating a
// callback with the id the message carried.
;(function () {
  // No headers, or with --headers the four the shell's calls carry (fixed values).
  const headers = /* request headers */ undefined
  // With --page STEP, one piece of the shell's own page work per call, on its own:
  //   ids: two random callback ids drawn and kept in a table until the answer comes;
  //   headers-object: the request headers built as a Headers object;
  //   encoded-url: the command percent-encoded into the address;
  //   response-header: the answer's verdict and content type read from its headers.
  const steps = /* page steps */ {}
  const pending = new Map()
  const callbacks = new Map()
  const idBuffer = new Uint32Array(1)
  let next = 0
  let useMessages = false

  const message = (cmd, payload) =>
    new Promise((resolve) => {
      const id = ++next
      pending.set(id, resolve)
      window.webkit.messageHandlers.ipc.postMessage(id + ' ' + cmd + ' ' + JSON.stringify(payload))
    })

  const post = (cmd, payload) => {
    const url = 'ipc://localhost/' + (steps.encodedUrl ? encodeURIComponent(cmd) : cmd)
    const body = JSON.stringify(payload)
    const init = { method: 'POST', body, headers: steps.headersObject ? new Headers(headers) : headers }
    return fetch(url, init).then((response) => {
      if (steps.responseHeader) {
        const ok = response.headers.get('Veyra-Response') === 'ok'
        const type = (response.headers.get('Content-Type') || '').split(',')[0]
        if (ok && type !== 'application/json') return response.text()
      }
      return response.json()
    })
  }

  // The answer settles the call through the table, as a callback id would; a failed request
  // rejects, so that the document falls back to messages.
  const withIds = (cmd, payload) =>
    new Promise((resolve, reject) => {
      const draw = () => window.crypto.getRandomValues(idBuffer)[0]
      const callback = draw()
      const error = draw()
      const settle = (value) => {
        callbacks.delete(callback)
        callbacks.delete(error)
        resolve(value)
      }
      callbacks.set(callback, settle)
      callbacks.set(error, settle)
      // Every answer here is the refusal, which the shell's page hands to the error id.
      post(cmd, payload).then((value) => callbacks.get(error)(value), reject)
    })

  const invoke = (cmd, payload = {}) => {
    if (useMessages) return message(cmd, payload)
    return (steps.ids ? withIds(cmd, payload) : post(cmd, payload)).catch(() => {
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
