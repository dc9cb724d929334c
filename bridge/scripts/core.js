const osName = __TEMPLATE_os_name__
const protocolScheme = __TEMPLATE_protocol_scheme__
const internals = window.__VEYRA_INTERNALS__
const callbacks = new Map()

const define = (name, value) => {
  Object.defineProperty(internals, name, { value })
}

define('convertFileSrc', (filePath, protocol = 'asset') => {
  const path = encodeURIComponent(filePath)
  return osName === 'windows' || osName === 'android'
    ? `${protocolScheme}://${protocol}.localhost/${path}`
    : `${protocol}://localhost/${path}`
})

const unregisterCallback = (id) => {
  callbacks.delete(id)
}

// One buffer for every draw: a call needs two ids, and the array would be garbage at once.
const idBuffer = new Uint32Array(1)
const drawCallbackId = () => window.crypto.getRandomValues(idBuffer)[0]

const transformCallback = (callback, once = false) => {
  // An id still in use would take over that call's callback, and the call would never settle.
  let id = drawCallbackId()
  while (callbacks.has(id)) {
    id = drawCallbackId()
  }
  callbacks.set(id, (data) => {
    if (once) {
      unregisterCallback(id)
    }
    return callback ? callback(data) : undefined
  })
  return id
}

define('transformCallback', transformCallback)
define('unregisterCallback', unregisterCallback)

define('runCallback', (id, data) => {
  const callback = callbacks.get(id)
  if (callback) {
    callback(data)
  } else {
    console.warn(
      "[VEYRA] Couldn't find callback id " +
        id +
        '. This can happen when the app is reloaded while the native side is still completing an asynchronous operation.'
    )
  }
})

define('callbacks', callbacks)

define('invoke', (cmd, payload = {}, options) => {
  return new Promise((resolve, reject) => {
    const callback = transformCallback((result) => {
      resolve(result)
      unregisterCallback(error)
    }, true)
    const error = transformCallback((reason) => {
      reject(reason)
      unregisterCallback(callback)
    }, true)
    internals.ipc({ cmd, callback, error, payload, options })
  })
})
