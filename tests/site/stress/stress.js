// Helpers for the load, fault and hostile-input tests. Everything a test reads back is kept
// on window.stress so that the shell can poll it with a short expression.
window.stress = (() => {
  const internals = window.__VEYRA_INTERNALS__
  const state = {
    warnings: [],
    errors: [],
    result: null,
    sent: 0
  }

  // Count what the bridge and the shell write to the console: a stray or second reply shows
  // up as a "Couldn't find callback id" warning, a rejected fallback message as an error.
  const warn = console.warn.bind(console)
  const error = console.error.bind(console)
  console.warn = (...args) => {
    state.warnings.push(String(args[0]))
    warn(...args)
  }
  console.error = (...args) => {
    state.errors.push(String(args[0]))
    error(...args)
  }

  // Calls `command` `total` times, `batch` at a time, and counts how each call settled.
  async function run(command, total, batch) {
    const expected = 'Command ' + command + ' not allowed by ACL'
    const counts = { resolved: 0, refused: 0, other: 0, settledTwice: 0 }
    const started = performance.now()
    for (let done = 0; done < total; done += batch) {
      const calls = []
      for (let i = 0; i < Math.min(batch, total - done); ++i) {
        let settled = false
        const once = () => {
          if (settled) counts.settledTwice++
          settled = true
        }
        calls.push(
          internals.invoke(command, { i: done + i }).then(
            () => {
              once()
              counts.resolved++
            },
            (reason) => {
              once()
              if (reason === expected) counts.refused++
              else {
                counts.other++
                state.lastOther = String(reason)
              }
            }
          )
        )
      }
      await Promise.all(calls)
    }
    counts.milliseconds = Math.round(performance.now() - started)
    counts.callbacksLeft = internals.callbacks.size
    return counts
  }

  function start(command, total, batch) {
    state.result = null
    run(command, total, batch).then(
      (counts) => {
        state.result = counts
      },
      (reason) => {
        state.result = { failed: String(reason) }
      }
    )
    return true
  }

  // The invoke key as any script of the main frame can learn it: the bridge sets it on the
  // request headers of the page's own fetch.
  function learnKey() {
    return new Promise((resolve) => {
      const original = Headers.prototype.set
      Headers.prototype.set = function (name, value) {
        if (String(name).toLowerCase() === 'veyra-invoke-key') {
          Headers.prototype.set = original
          resolve(String(value))
        }
        return original.call(this, name, value)
      }
      internals.invoke('plugin:window|title').catch(() => {})
    })
  }

  // A request to the ipc scheme made by hand, answered or not.
  function rawCall(path, key, headers = {}) {
    const all = Object.assign(
      {
        'Content-Type': 'application/json',
        'Veyra-Callback': '1',
        'Veyra-Error': '2',
        'Veyra-Invoke-Key': key
      },
      headers
    )
    return fetch('ipc://localhost/' + path, { method: 'POST', headers: all, body: '{}' }).then(async (response) => ({
      status: response.status,
      verdict: response.headers.get('Veyra-Response'),
      body: await response.text()
    }))
  }

  // Posts `count` fallback messages (strings or other values) straight to the handler.
  function post(message, count = 1) {
    for (let i = 0; i < count; ++i) window.webkit.messageHandlers.ipc.postMessage(message)
    state.sent += count
    return true
  }

  // Sends `count` requests with a wrong key and counts those that ever settle.
  // Sent in chunks from timers, so the evaluation that starts it returns at once.
  function dropStorm(count, key) {
    const storm = (state.storm = { sent: 0, answered: 0, failed: 0 })
    const chunk = () => {
      for (let i = 0; i < 500 && storm.sent < count; ++i) {
        storm.sent++
        rawCall('plugin%3Awindow%7Ctitle', key).then(
          () => storm.answered++,
          () => storm.failed++
        )
      }
      if (storm.sent < count) setTimeout(chunk, 0)
    }
    chunk()
    return true
  }

  return { state, start, learnKey, rawCall, post, dropStorm }
})()
