// The release workflow's smoke page. The smoke variant of the shell loads it from a loopback
// server; it calls the shell over the bridge, checks what a page of the hosted application relies
// on, and posts what it saw to the server (POST /__report), which prints it for the workflow's
// check (packaging/macos/smoke/check_smoke.py).
//
// It watches the bridge only from outside, as any page could, so the shell behaves exactly as it
// does in production: the requests the bridge makes (window.fetch, which the page scripts look up
// at each call), the console warning they write when they give up on the "ipc" scheme, and the
// messages they post to the script-message handler.
;(function () {
  'use strict'

  const report = {
    page: location.href,
    userAgent: navigator.userAgent,
    globals: {},
    calls: [],
    requests: [],
    fallbackWarnings: [],
    messages: 0,
    websiteData: null,
    // What an earlier launch left (read before this one writes) and what this one wrote.
    stored: null,
    written: null,
    errors: []
  }
  const answerDeadlineMs = 10000

  window.addEventListener('error', (event) => report.errors.push('error: ' + event.message))
  window.addEventListener('unhandledrejection', (event) => report.errors.push('unhandled rejection: ' + event.reason))

  // --- Watching the two channels ---

  const pageFetch = window.fetch.bind(window)
  window.fetch = function (input, init) {
    const url = String(typeof input === 'string' ? input : input && input.url)
    if (!url.startsWith('ipc:')) return pageFetch(input, init)
    const request = { url, method: (init && init.method) || 'GET' }
    report.requests.push(request)
    return pageFetch(input, init).then(
      (response) => {
        // What a page can see of the answer: status, response type and the exposed headers.
        request.status = response.status
        request.type = response.type
        request.veyraResponse = response.headers.get('Veyra-Response')
        request.contentType = response.headers.get('Content-Type')
        return response
      },
      (reason) => {
        request.failure = String(reason)
        throw reason
      }
    )
  }

  const pageWarn = console.warn
  console.warn = function (...args) {
    if (typeof args[0] === 'string' && args[0].startsWith('IPC custom protocol failed')) {
      report.fallbackWarnings.push(args.map(String).join(' '))
    }
    return pageWarn.apply(console, args)
  }

  try {
    const handler = window.webkit.messageHandlers.ipc
    const prototype = Object.getPrototypeOf(handler)
    const post = prototype.postMessage
    prototype.postMessage = function (message) {
      report.messages += 1
      return post.call(this, message)
    }
  } catch (error) {
    report.errors.push('the script-message handler cannot be watched: ' + error)
  }

  // --- The page globals ---

  const internals = window.__VEYRA_INTERNALS__
  const globalChecks = {
    'isVeyra is true': () => window.isVeyra === true,
    'ipc is frozen and has postMessage': () => Object.isFrozen(window.ipc) && typeof window.ipc.postMessage === 'function',
    'internals has its functions': () =>
      ['invoke', 'postMessage', 'ipc', 'transformCallback', 'unregisterCallback', 'runCallback', 'convertFileSrc'].every(
        (name) => typeof internals[name] === 'function'
      ),
    'window and web view labels are main': () =>
      internals.metadata.currentWindow.label === 'main' && internals.metadata.currentWebview.label === 'main',
    'pattern is brownfield': () => internals.__VEYRA_PATTERN__.pattern === 'brownfield' && Object.isFrozen(internals.__VEYRA_PATTERN__),
    'path constants': () => internals.plugins.path.sep === '/' && internals.plugins.path.delimiter === ':',
    'calls go to ipc://localhost': () =>
      internals.convertFileSrc('plugin:app|version', 'ipc') === 'ipc://localhost/plugin%3Aapp%7Cversion',
    'internals cannot be replaced': () => {
      try {
        window.__VEYRA_INTERNALS__ = {}
      } catch (error) {}
      return window.__VEYRA_INTERNALS__ === internals
    }
  }
  for (const [name, check] of Object.entries(globalChecks)) {
    try {
      report.globals[name] = check() === true
    } catch (error) {
      report.globals[name] = 'threw ' + error
    }
  }

  // --- Calls ---

  function withDeadline(promise) {
    return Promise.race([
      promise,
      new Promise((resolve, reject) => setTimeout(() => reject(new Error('deadline')), answerDeadlineMs))
    ])
  }

  async function call(command, payload, options) {
    const before = { requests: report.requests.length, warnings: report.fallbackWarnings.length, messages: report.messages }
    const entry = { command }
    try {
      entry.resolved = await withDeadline(internals.invoke(command, payload, options))
    } catch (reason) {
      if (reason instanceof Error && reason.message === 'deadline') {
        entry.noAnswer = true
      } else {
        entry.rejected = reason instanceof Error ? 'Error: ' + reason.message : reason
      }
    }
    const requests = report.requests.slice(before.requests)
    const fellBack = report.fallbackWarnings.length > before.warnings || report.messages > before.messages
    if (entry.noAnswer) {
      entry.channel = 'none'
    } else if (fellBack) {
      entry.channel = 'fallback'
    } else if (requests.some((request) => request.status !== undefined)) {
      entry.channel = 'primary'
    } else {
      entry.channel = 'unknown'
    }
    report.calls.push(entry)
  }

  // --- Website data: read back from an earlier launch, written now, found on disk after the quit ---

  function readWebsiteData() {
    try {
      report.stored = {
        localStorage: localStorage.getItem('ambrel-smoke'),
        cookie: document.cookie.split('; ').includes('ambrel-smoke=1')
      }
    } catch (error) {
      report.stored = 'threw ' + error
    }
  }

  function writeWebsiteData() {
    try {
      report.written = String(Date.now())
      localStorage.setItem('ambrel-smoke', report.written)
      document.cookie = 'ambrel-smoke=1; max-age=3600; path=/'
      report.websiteData = localStorage.getItem('ambrel-smoke') === report.written && document.cookie.includes('ambrel-smoke=1')
    } catch (error) {
      report.websiteData = 'threw ' + error
    }
  }

  async function run() {
    readWebsiteData()
    writeWebsiteData()
    await call('plugin:app|version')
    // The one command every page may call: reaches dispatch and fails for want of its header.
    await call('plugin:__VEYRA_CHANNEL__|fetch')
    document.getElementById('result').textContent = JSON.stringify(report, null, 2)
    await pageFetch('/__report', { method: 'POST', body: JSON.stringify(report) })
  }

  run().catch((error) => {
    report.errors.push('the smoke page failed: ' + error)
    pageFetch('/__report', { method: 'POST', body: JSON.stringify(report) })
  })
})()
