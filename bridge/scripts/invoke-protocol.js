;(function () {
  // The key lives only in this closure: no function the page can reach has it in its source.
  const invokeKey = __TEMPLATE_invoke_key__
  const encodePayload = __RAW_process_ipc_message_fn__
  const osName = __TEMPLATE_os_name__
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__
  let customProtocolIpcBlocked = false

  const internals = window.__VEYRA_INTERNALS__

  function readBody(response) {
    const contentType = (response.headers.get('Content-Type') || '').split(',')[0]
    if (contentType === 'application/json') {
      return response.json()
    }
    if (contentType === 'text/plain') {
      return response.text()
    }
    return response.arrayBuffer()
  }

  function sendOverCustomProtocol(message) {
    const { cmd, callback, error, payload, options } = message
    const { contentType, data } = encodePayload(payload)
    const headers = new Headers((options && options.headers) || {})
    headers.set('Content-Type', contentType)
    headers.set('Veyra-Callback', callback)
    headers.set('Veyra-Error', error)
    headers.set('Veyra-Invoke-Key', invokeKey)
    fetch(internals.convertFileSrc(cmd, 'ipc'), { method: 'POST', body: data, headers })
      .then((response) => {
        const id = response.headers.get('Veyra-Response') === 'ok' ? callback : error
        return readBody(response).then((value) => ({ id, value }))
      })
      .then(
        // Kept apart from the failure branch: an exception thrown by the page's own callback
        // must not look like a broken channel and send the call a second time.
        ({ id, value }) => {
          internals.runCallback(id, value)
        },
        (reason) => {
          console.warn('IPC custom protocol failed, Veyra will now use the postMessage interface instead', reason)
          customProtocolIpcBlocked = true
          send(message)
        }
      )
  }

  function sendOverMessageHandler(message) {
    const { cmd, callback, error, payload, options } = message
    const { data } = encodePayload({
      cmd,
      callback,
      error,
      options: Object.assign({}, options, { customProtocolIpcBlocked }),
      payload,
      __VEYRA_INVOKE_KEY__: invokeKey
    })
    window.ipc.postMessage(data)
  }

  function send(message) {
    if (customProtocolIpcBlocked) {
      sendOverMessageHandler(message)
    } else {
      sendOverCustomProtocol(message)
    }
  }

  Object.defineProperty(internals, 'postMessage', {
    value: (message) => {
      send(message)
    }
  })
})()
