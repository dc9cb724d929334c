// Runs the rendered page scripts in Node against a minimal stand-in for the page and checks
// one behaviour.  Usage: node page_scripts_check.js <directory of rendered scripts> <case>
// The directory holds the scripts as 00.js, 01.js, ... in injection order, and for the
// behaviour cases key.txt, window-label.txt and webview-label.txt.
'use strict'

const assert = require('node:assert/strict')
const fs = require('node:fs')
const path = require('node:path')
const vm = require('node:vm')

const [directory, caseName] = process.argv.slice(2)
const scriptFiles = fs
  .readdirSync(directory)
  .filter((name) => /^\d\d\.js$/.test(name))
  .sort()

// Compiled the way the web view takes a user script: a classic script, not a module and not
// inside a function (unlike node --check, which would accept a top-level return).
if (caseName === 'syntax') {
  let failed = false
  for (const file of scriptFiles) {
    try {
      new vm.Script(fs.readFileSync(path.join(directory, file), 'utf8'), { filename: file })
    } catch (error) {
      console.error(`${file}: ${error.stack}`)
      failed = true
    }
  }
  process.exit(failed || scriptFiles.length === 0 ? 1 : 0)
}

const invokeKey = fs.readFileSync(path.join(directory, 'key.txt'), 'utf8')
const refusal = (command) => `Command ${command} not allowed by ACL`

// --- A page, just large enough for the scripts -------------------------------------------

class Node {
  constructor(nodeName) {
    this.nodeName = nodeName
  }
}

class HTMLElement extends Node {
  constructor(tagName, attributes = {}) {
    super(tagName)
    this.tagName = tagName
    this.attributes = attributes
  }
  getAttribute(name) {
    return Object.hasOwn(this.attributes, name) ? this.attributes[name] : null
  }
}

const listenersOf = (target) => {
  const listeners = []
  target.addEventListener = (type, listener, options) => listeners.push({ type, listener, options })
  return listeners
}

const windowListeners = listenersOf(globalThis)
const document = {}
const documentListeners = listenersOf(document)
const posted = []
const warnings = []
const requests = []
const unhandled = []
let respond = () => Promise.reject(new TypeError('no response set for this case'))

process.on('unhandledRejection', (reason) => unhandled.push(reason))
console.warn = (...args) => warnings.push(args)

Object.assign(globalThis, {
  window: globalThis,
  document,
  Node,
  HTMLElement,
  webkit: { messageHandlers: { ipc: { postMessage: (message) => posted.push(message) } } },
  fetch: (url, init) => {
    requests.push({
      url,
      method: init.method,
      headers: Object.fromEntries(init.headers.entries()),
      body: init.body
    })
    return respond(url, init)
  }
})
const stubNames = new Set(Object.getOwnPropertyNames(globalThis))

for (const file of scriptFiles) {
  vm.runInThisContext(fs.readFileSync(path.join(directory, file), 'utf8'), { filename: file })
}
const internals = window.__VEYRA_INTERNALS__

// --- Helpers ----------------------------------------------------------------------------

// Lets fetch answers, body reads and rejection reports run to completion.
const settle = async () => {
  for (let turn = 0; turn < 5; turn++) {
    await new Promise((resolve) => setImmediate(resolve))
  }
}

const reply = (body, headers = {}, status = 200) => () =>
  Promise.resolve(new Response(body, { status, headers }))
const refuseEverything = (url) => {
  const command = decodeURIComponent(new URL(url).pathname.slice(1))
  return reply(JSON.stringify(refusal(command)), {
    'Content-Type': 'application/json',
    'Veyra-Response': 'error'
  })()
}
const commandsSent = () => requests.map((request) => decodeURIComponent(new URL(request.url).pathname.slice(1)))

const outcome = (promise) =>
  promise.then(
    (value) => ({ resolved: value }),
    (reason) => ({ rejected: reason })
  )

const mouse = (fields) => {
  const event = {
    button: 0,
    detail: 1,
    clientX: 0,
    clientY: 0,
    metaKey: false,
    altKey: false,
    ctrlKey: false,
    shiftKey: false,
    defaultPrevented: false,
    stopped: false,
    path: [],
    ...fields
  }
  event.composedPath = () => event.path
  event.preventDefault = () => {
    event.defaultPrevented = true
  }
  event.stopImmediatePropagation = () => {
    event.stopped = true
  }
  return event
}

const dispatch = (listeners, type, event) => {
  for (const entry of listeners.filter((entry) => entry.type === type)) {
    entry.listener(event)
  }
  return event
}

const readOnly = (object, name) => {
  const descriptor = Object.getOwnPropertyDescriptor(object, name)
  assert.ok(descriptor, `${name} is defined`)
  assert.ok('value' in descriptor, `${name} is a data property`)
  assert.deepEqual(
    { writable: descriptor.writable, enumerable: descriptor.enumerable, configurable: descriptor.configurable },
    { writable: false, enumerable: false, configurable: false },
    `${name} attributes`
  )
}

const ordinary = (object, name) => {
  const descriptor = Object.getOwnPropertyDescriptor(object, name)
  assert.ok(descriptor, `${name} is defined`)
  assert.ok(descriptor.writable && descriptor.enumerable && descriptor.configurable, `${name} is ordinary`)
}

// --- Cases ------------------------------------------------------------------------------

const cases = {
  async globals() {
    for (const name of [
      'ipc',
      'isVeyra',
      '__VEYRA_INTERNALS__',
      '__internal_unstable_listeners_function_id__',
      '__VEYRA_EVENT_PLUGIN_INTERNALS__'
    ]) {
      readOnly(window, name)
    }
    for (const name of [
      'postMessage',
      'metadata',
      '__VEYRA_PATTERN__',
      'ipc',
      'convertFileSrc',
      'transformCallback',
      'unregisterCallback',
      'runCallback',
      'callbacks',
      'invoke'
    ]) {
      readOnly(internals, name)
    }
    readOnly(internals.plugins, 'path')
    ordinary(internals, 'plugins')
    ordinary(window.__VEYRA_EVENT_PLUGIN_INTERNALS__, 'unregisterListener')
    ordinary(window, 'print')

    // Nothing else reaches the page's global scope, neither properties nor lexical bindings.
    const added = Object.getOwnPropertyNames(globalThis).filter((name) => !stubNames.has(name))
    assert.deepEqual(added.sort(), [
      '__VEYRA_EVENT_PLUGIN_INTERNALS__',
      '__VEYRA_INTERNALS__',
      '__internal_unstable_listeners_function_id__',
      'ipc',
      'isVeyra',
      'print'
    ])
    for (const name of ['osName', 'invokeKey', 'internals', 'callbacks', 'define', 'deepFreeze', 'zoomLevel', 'attribute']) {
      assert.equal(vm.runInThisContext(`typeof ${name}`), 'undefined', `${name} stays private`)
    }

    assert.equal(window.isVeyra, true)
    assert.throws(() => {
      window.isVeyra = false
    }, TypeError)
    assert.throws(() => {
      internals.invoke = () => {}
    }, TypeError)
    assert.equal(Reflect.deleteProperty(window, '__VEYRA_INTERNALS__'), false)

    assert.ok(Object.isFrozen(window.ipc))
    assert.ok(Object.isFrozen(internals.ipc))
    assert.ok(Object.isFrozen(internals.__VEYRA_PATTERN__))
    assert.equal(internals.__VEYRA_PATTERN__.pattern, 'brownfield')
    assert.ok(internals.callbacks instanceof Map)
    assert.deepEqual({ ...internals.plugins.path }, { sep: '/', delimiter: ':' })
    assert.deepEqual(JSON.parse(JSON.stringify(internals.metadata)), {
      currentWindow: { label: fs.readFileSync(path.join(directory, 'window-label.txt'), 'utf8') },
      currentWebview: { label: fs.readFileSync(path.join(directory, 'webview-label.txt'), 'utf8') }
    })

    window.ipc.postMessage('hello')
    assert.deepEqual(posted, ['hello'])
  },

  async key_hidden() {
    const functions = [
      window.ipc.postMessage,
      window.__internal_unstable_listeners_function_id__,
      window.__VEYRA_EVENT_PLUGIN_INTERNALS__.unregisterListener,
      window.print,
      ...Object.getOwnPropertyNames(internals)
        .map((name) => internals[name])
        .filter((value) => typeof value === 'function')
    ]
    assert.ok(functions.length >= 10)
    for (const fn of functions) {
      assert.ok(!fn.toString().includes(invokeKey), `source of ${fn.name} shows the key`)
    }
    respond = refuseEverything
    await outcome(internals.invoke('plugin:app|version'))
    assert.equal(requests[0].headers['veyra-invoke-key'], invokeKey)
  },

  async primary_request() {
    respond = reply('{"answer":42}', { 'Content-Type': 'application/json', 'Veyra-Response': 'ok' })
    assert.deepEqual(await outcome(internals.invoke('plugin:window|title')), { resolved: { answer: 42 } })
    const [request] = requests
    assert.equal(request.url, 'ipc://localhost/plugin%3Awindow%7Ctitle')
    assert.equal(request.method, 'POST')
    assert.equal(request.body, '{}')
    const { 'veyra-callback': callback, 'veyra-error': error, ...rest } = request.headers
    assert.match(callback, /^\d+$/)
    assert.match(error, /^\d+$/)
    assert.notEqual(callback, error)
    assert.deepEqual(rest, { 'content-type': 'application/json', 'veyra-invoke-key': invokeKey })
    assert.equal(internals.callbacks.size, 0, 'both one-shot callbacks are gone')

    // Headers from the options travel along, but never replace the protocol's own.
    await internals.invoke('plugin:window|title', { a: 1 }, {
      headers: { 'X-Extra': 'yes', 'Veyra-Callback': '1', 'Veyra-Invoke-Key': 'forged' }
    })
    const second = requests[1]
    assert.equal(second.body, '{"a":1}')
    assert.equal(second.headers['x-extra'], 'yes')
    assert.notEqual(second.headers['veyra-callback'], '1')
    assert.equal(second.headers['veyra-invoke-key'], invokeKey)
  },

  async reply_decoding() {
    const table = [
      { name: 'json success', response: reply('[1,"two"]', { 'Content-Type': 'application/json', 'Veyra-Response': 'ok' }), expect: { resolved: [1, 'two'] } },
      { name: 'json refusal', response: reply('"Command x not allowed by ACL"', { 'Content-Type': 'application/json', 'Veyra-Response': 'error' }), expect: { rejected: 'Command x not allowed by ACL' } },
      { name: 'plain text error without Veyra-Response', response: reply('missing Veyra-Callback header', { 'Content-Type': 'text/plain' }, 500), expect: { rejected: 'missing Veyra-Callback header' } },
      { name: 'Content-Type cut at the first comma', response: reply('"ok"', { 'Content-Type': 'application/json, text/plain', 'Veyra-Response': 'ok' }), expect: { resolved: 'ok' } },
      { name: 'Veyra-Response other than ok', response: reply('"x"', { 'Content-Type': 'application/json', 'Veyra-Response': 'OK' }), expect: { rejected: 'x' } }
    ]
    for (const { name, response, expect } of table) {
      respond = response
      assert.deepEqual(await outcome(internals.invoke('plugin:a|b')), expect, name)
    }

    respond = reply(new Uint8Array([1, 2, 3]), { 'Veyra-Response': 'ok' })
    const bytes = await internals.invoke('plugin:a|b')
    assert.ok(bytes instanceof ArrayBuffer, 'no Content-Type reads an ArrayBuffer')
    assert.deepEqual([...new Uint8Array(bytes)], [1, 2, 3])
    assert.equal(warnings.length, 0)
  },

  async payload_encoding() {
    class Handle {
      constructor(id) {
        this.id = id
      }
      __VEYRA_TO_IPC_KEY__() {
        return `handle-${this.id}`
      }
    }
    const json = [
      [{ url: new URL('HTTPS://Example.com/a b?q=1') }, '{"url":"https://example.com/a%20b?q=1"}'],
      [new Map([['a', 1], ['b', new Map([['c', 2]])]]), '{"a":1,"b":{"c":2}}'],
      [{ bytes: new Uint8Array([1, 255]) }, '{"bytes":[1,255]}'],
      [{ buffer: new Uint8Array([7, 8]).buffer }, '{"buffer":[7,8]}'],
      [{ handle: new Handle(3), plain: { __VEYRA_TO_IPC_KEY__: () => 9 } }, '{"handle":"handle-3","plain":9}'],
      [{ none: null, text: "it's" }, '{"none":null,"text":"it\'s"}'],
      [null, 'null']
    ]
    respond = refuseEverything
    for (const [payload, body] of json) {
      await outcome(internals.invoke('plugin:a|b', payload))
      const request = requests.at(-1)
      assert.equal(request.body, body)
      assert.equal(request.headers['content-type'], 'application/json')
    }
    for (const payload of [new Uint8Array([1, 2]), new Uint8Array([3]).buffer, new DataView(new ArrayBuffer(2)), [1, 2]]) {
      await outcome(internals.invoke('plugin:a|b', payload))
      const request = requests.at(-1)
      assert.equal(request.body, payload, 'binary payloads travel as they are')
      assert.equal(request.headers['content-type'], 'application/octet-stream')
    }
  },

  async fallback_after_network_error() {
    respond = () => Promise.reject(new TypeError('Load failed'))
    await checkFallback()
  },

  async fallback_after_unreadable_body() {
    respond = reply('{not json', { 'Content-Type': 'application/json', 'Veyra-Response': 'ok' })
    await checkFallback()
  },

  async throwing_callback_keeps_primary_channel() {
    respond = reply('1', { 'Content-Type': 'application/json', 'Veyra-Response': 'ok' })
    const thrown = new Error('page callback failed')
    const callback = internals.transformCallback(() => {
      throw thrown
    }, true)
    const error = internals.transformCallback(() => {}, true)
    internals.postMessage({ cmd: 'plugin:a|b', callback, error, payload: {} })
    await settle()
    assert.deepEqual(unhandled, [thrown])
    assert.equal(warnings.length, 0)
    assert.equal(posted.length, 0)
    assert.equal(requests.length, 1)
  },

  async callbacks() {
    const { transformCallback, unregisterCallback, runCallback, callbacks } = internals
    const seen = []
    const once = transformCallback((data) => {
      seen.push(['once', data, callbacks.has(once)])
      return 'result'
    }, true)
    const kept = transformCallback((data) => seen.push(['kept', data]))
    const empty = transformCallback(undefined, true)
    for (const id of [once, kept, empty]) {
      assert.ok(Number.isInteger(id) && id >= 0 && id <= 0xffffffff, `${id} is an unsigned 32-bit number`)
    }
    assert.equal(callbacks.get(once)('x'), 'result')
    runCallback(kept, 1)
    runCallback(kept, 2)
    runCallback(empty, 3)
    assert.deepEqual(seen, [['once', 'x', false], ['kept', 1], ['kept', 2]])
    assert.deepEqual([...callbacks.keys()], [kept])

    unregisterCallback(kept)
    unregisterCallback(12345)
    assert.equal(callbacks.size, 0)

    runCallback(42, 'late')
    assert.equal(warnings.length, 1)
    assert.match(warnings[0][0], /^\[VEYRA\] Couldn't find callback id 42\. This can happen when the app is reloaded/)
    assert.ok(!warnings[0].join(' ').includes('late'), 'the data is dropped')

    const thrower = transformCallback(() => {
      throw new Error('boom')
    }, true)
    assert.throws(() => runCallback(thrower), /boom/)
    assert.equal(callbacks.has(thrower), false)

    // A draw that hits an id in use is drawn again: each call keeps its own callback.
    const draws = [7, 7, 7, 9]
    const random = window.crypto.getRandomValues
    window.crypto.getRandomValues = (array) => {
      array[0] = draws.shift()
      return array
    }
    try {
      const first = transformCallback((data) => seen.push(['first', data]), true)
      const second = transformCallback((data) => seen.push(['second', data]), true)
      assert.deepEqual([first, second], [7, 9])
      runCallback(first, 'a')
      runCallback(second, 'b')
      assert.deepEqual(seen.slice(-2), [['first', 'a'], ['second', 'b']])
    } finally {
      window.crypto.getRandomValues = random
    }
  },

  async convert_file_src() {
    assert.equal(internals.convertFileSrc('/a b/c.png'), 'asset://localhost/%2Fa%20b%2Fc.png')
    assert.equal(internals.convertFileSrc('plugin:window|title', 'ipc'), 'ipc://localhost/plugin%3Awindow%7Ctitle')
  },

  async events() {
    const deliver = window.__internal_unstable_listeners_function_id__
    const { unregisterListener } = window.__VEYRA_EVENT_PLUGIN_INTERNALS__
    // No listener store yet: both are harmless.
    deliver({ event: 'ready' }, [1])
    unregisterListener('ready', 1)

    const seen = []
    const first = internals.transformCallback((data) => seen.push(['first', { ...data }]))
    const second = internals.transformCallback((data) => seen.push(['second', { ...data }]))
    const byId = Object.assign(Object.create(null), { 1: { target: 'main', handlerId: first }, 2: { target: 'main', handlerId: second } })
    const store = Object.assign(Object.create(null), { ready: byId })
    Object.defineProperty(window, '__internal_unstable_listeners_object_id__', { value: store })

    deliver({ event: 'ready', payload: 5 }, [2, 3, 1])
    deliver({ event: 'other', payload: 6 }, [1])
    assert.deepEqual(seen, [
      ['second', { event: 'ready', payload: 5, id: 2 }],
      ['first', { event: 'ready', payload: 5, id: 1 }]
    ])

    unregisterListener('ready', 1)
    unregisterListener('ready', 99)
    unregisterListener('other', 1)
    assert.equal(internals.callbacks.has(first), false)
    assert.equal(internals.callbacks.has(second), true)
    assert.ok(byId[1], 'the listener entry itself stays')
  },

  async print() {
    respond = refuseEverything
    const result = window.print()
    assert.ok(result instanceof Promise)
    assert.deepEqual(await outcome(result), { rejected: refusal('plugin:webview|print') })
    assert.equal(requests[0].body, '{}')
  },

  async link_click() {
    respond = refuseEverything
    const clicks = windowListeners.filter((entry) => entry.type === 'click')
    assert.equal(clicks.length, 1)
    assert.ok(!clicks[0].options, 'bubbling phase')

    const anchor = (href, target = '_blank') => Object.assign(new HTMLElement('A'), { href, target })
    const body = new HTMLElement('BODY')
    const link = anchor('https://example.com/x')
    const table = [
      { name: 'new-window https link', fields: { path: [link, body, document, window] }, url: 'https://example.com/x' },
      { name: 'span inside the link', fields: { path: [new HTMLElement('SPAN'), link, body] }, url: 'https://example.com/x' },
      { name: 'lower-case node name', fields: { path: [Object.assign(new HTMLElement('a'), { href: 'https://example.com/y', target: '_blank' })] }, url: 'https://example.com/y' },
      { name: 'mailto', fields: { path: [anchor('mailto:a@example.com')] }, url: 'mailto:a@example.com' },
      { name: 'tel', fields: { path: [anchor('tel:+34900')] }, url: 'tel:+34900' },
      { name: 'no target with Control', fields: { ctrlKey: true, path: [anchor('http://example.com/', '')] }, url: 'http://example.com/' },
      { name: 'no target with Shift', fields: { shiftKey: true, path: [anchor('http://example.com/', '')] }, url: 'http://example.com/' },
      { name: 'no target, plain click', fields: { path: [anchor('http://example.com/', '')] } },
      { name: 'Command held', fields: { metaKey: true, path: [link] } },
      { name: 'Option held', fields: { altKey: true, path: [link] } },
      { name: 'middle button', fields: { button: 1, path: [link] } },
      { name: 'already cancelled', fields: { defaultPrevented: true, path: [link] } },
      { name: 'javascript scheme', fields: { path: [anchor('javascript:void(0)')] } },
      { name: 'file scheme', fields: { path: [anchor('file:///etc/hosts')] } },
      { name: 'empty href', fields: { path: [anchor('')] } },
      { name: 'no anchor', fields: { path: [body, document, window] } }
    ]
    for (const { name, fields, url } of table) {
      const before = requests.length
      const event = dispatch(windowListeners, 'click', mouse(fields))
      await settle()
      assert.equal(event.defaultPrevented, url !== undefined || Boolean(fields.defaultPrevented), `${name}: cancelled`)
      if (url === undefined) {
        assert.equal(requests.length, before, `${name}: no call`)
      } else {
        assert.equal(requests.length, before + 1, `${name}: one call`)
        assert.equal(commandsSent().at(-1), 'plugin:opener|open_url')
        assert.deepEqual(JSON.parse(requests.at(-1).body), { url }, name)
      }
    }
    const calls = table.filter((entry) => entry.url).length
    assert.deepEqual(unhandled, Array(calls).fill(refusal('plugin:opener|open_url')))

    // An address the URL parser rejects leaves the listener before the click is cancelled.
    const event = mouse({ path: [anchor('http://[broken')] })
    assert.throws(() => dispatch(windowListeners, 'click', event), TypeError)
    assert.equal(event.defaultPrevented, false)
  },

  async drag_region() {
    respond = refuseEverything
    assert.deepEqual(documentListeners.map((entry) => [entry.type, entry.options]), [
      ['mousedown', undefined],
      ['mouseup', undefined]
    ])
    const element = (tag, attributes) => new HTMLElement(tag, attributes)
    const region = element('DIV', { 'data-veyra-drag-region': '' })
    const deep = element('HEADER', { 'data-veyra-drag-region': 'deep' })
    const table = [
      { name: 'press on a marked element', path: [region, document, window], drag: true },
      { name: 'marked "true"', path: [element('DIV', { 'data-veyra-drag-region': 'true' })], drag: true },
      { name: 'child of a marked element', path: [element('SPAN'), region], drag: false },
      { name: 'inside a deep region', path: [element('SPAN'), element('DIV'), deep], drag: true },
      { name: 'button inside a deep region', path: [element('BUTTON'), deep], drag: false },
      { name: 'marked button', path: [element('BUTTON', { 'data-veyra-drag-region': '' }), deep], drag: true },
      { name: '"false" blocks enclosing regions', path: [element('SPAN'), element('DIV', { 'data-veyra-drag-region': 'false' }), deep], drag: false },
      { name: 'other values are skipped', path: [element('DIV', { 'data-veyra-drag-region': 'yes' }), deep], drag: true },
      { name: 'role button', path: [element('DIV', { role: 'button' }), deep], drag: false },
      { name: 'role presentation', path: [element('DIV', { role: 'presentation' }), deep], drag: true },
      { name: 'tabindex 0', path: [element('DIV', { tabindex: '0' }), deep], drag: false },
      { name: 'tabindex -1', path: [element('DIV', { tabindex: '-1' }), deep], drag: true },
      { name: 'contenteditable', path: [element('DIV', { contenteditable: '' }), deep], drag: false },
      { name: 'contenteditable false', path: [element('DIV', { contenteditable: 'false' }), deep], drag: true },
      { name: 'clickable ancestor', path: [element('SPAN'), element('LABEL'), deep], drag: false },
      { name: 'text node before a marked element', path: [new Node('#text'), region], drag: false },
      { name: 'no region at all', path: [element('DIV'), document, window], drag: false }
    ]
    for (const { name, path, drag } of table) {
      const before = requests.length
      const event = dispatch(documentListeners, 'mousedown', mouse({ path }))
      await settle()
      assert.equal(event.defaultPrevented, drag, `${name}: cancelled`)
      assert.equal(event.stopped, drag, `${name}: stopped`)
      assert.deepEqual(commandsSent().slice(before), drag ? ['plugin:window|start_dragging'] : [], name)
    }
    for (const fields of [{ button: 1 }, { button: 2 }, { detail: 3 }, { detail: 0 }]) {
      const event = dispatch(documentListeners, 'mousedown', mouse({ path: [region], ...fields }))
      assert.equal(event.defaultPrevented, false, JSON.stringify(fields))
    }
    await settle()
    const drags = table.filter((entry) => entry.drag).length
    assert.equal(requests.length, drags)
    assert.equal(unhandled.length, drags)
    assert.ok(unhandled.every((reason) => reason === refusal('plugin:window|start_dragging')))
  },

  async drag_region_double_click() {
    respond = refuseEverything
    const region = new HTMLElement('DIV', { 'data-veyra-drag-region': '' })
    const press = dispatch(documentListeners, 'mousedown', mouse({ path: [region], detail: 2, clientX: 10, clientY: 20 }))
    assert.equal(press.defaultPrevented, false)
    assert.equal(press.stopped, false)
    await settle()
    assert.equal(requests.length, 0, 'the second press alone calls nothing')

    const releases = [
      { name: 'moved horizontally', fields: { clientX: 11, clientY: 20 }, toggles: false },
      { name: 'moved vertically', fields: { clientX: 10, clientY: 21 }, toggles: false },
      { name: 'single release', fields: { clientX: 10, clientY: 20, detail: 1 }, toggles: false },
      { name: 'other button', fields: { clientX: 10, clientY: 20, button: 2 }, toggles: false },
      { name: 'outside the region', fields: { clientX: 10, clientY: 20, path: [new HTMLElement('DIV')] }, toggles: false },
      { name: 'same place', fields: { clientX: 10, clientY: 20 }, toggles: true }
    ]
    for (const { name, fields, toggles } of releases) {
      const before = requests.length
      const release = dispatch(documentListeners, 'mouseup', mouse({ path: [region], detail: 2, ...fields }))
      await settle()
      assert.equal(release.defaultPrevented || release.stopped, false, `${name}: left alone`)
      assert.deepEqual(commandsSent().slice(before), toggles ? ['plugin:window|internal_toggle_maximize'] : [], name)
    }
    assert.deepEqual(unhandled, [refusal('plugin:window|internal_toggle_maximize')])
  },

  async zoom_hotkeys() {
    respond = refuseEverything
    const wheel = windowListeners.find((entry) => entry.type === 'mousewheel')
    assert.ok(wheel, 'listens for mousewheel')
    assert.equal(wheel.options.passive, false, 'the wheel listener can cancel')

    const levels = () => requests.map((request) => JSON.parse(request.body).value)
    const key = (key, metaKey = true) => dispatch(windowListeners, 'keydown', { key, metaKey })
    for (const name of ['=', '+', 'a', '0']) {
      key(name)
    }
    key('-', false)
    for (let i = 0; i < 10; i++) {
      key('-')
    }
    const scrolled = dispatch(windowListeners, 'mousewheel', mouse({ ctrlKey: true, deltaY: -3 }))
    const plain = dispatch(windowListeners, 'mousewheel', mouse({ deltaY: -3 }))
    const down = dispatch(windowListeners, 'mousewheel', mouse({ ctrlKey: true, deltaY: 3 }))
    await settle()
    assert.ok(scrolled.defaultPrevented && down.defaultPrevented && !plain.defaultPrevented)
    const expected = [1.2, 1.4, 1, 0.8, 0.6, 0.4, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.4, 0.2]
    assert.equal(levels().length, expected.length)
    levels().forEach((level, index) => assert.ok(Math.abs(level - expected[index]) < 1e-9, `level ${index}: ${level}`))
    assert.ok(commandsSent().every((command) => command === 'plugin:webview|set_webview_zoom'))
    for (let i = 0; i < 60; i++) {
      key('=')
    }
    await settle()
    assert.equal(levels().at(-1), 10)
  }
}

async function checkFallback() {
  const first = outcome(internals.invoke('plugin:window|title', { a: 1 }, { headers: { 'X-Extra': 'yes' } }))
  await settle()
  assert.equal(warnings.length, 1)
  assert.equal(warnings[0][0], 'IPC custom protocol failed, Veyra will now use the postMessage interface instead')
  assert.ok(warnings[0][1], 'the warning carries the error')
  assert.equal(posted.length, 1, 'the same call goes over the message handler')
  const message = JSON.parse(posted[0])
  assert.deepEqual(Object.keys(message).sort(), ['__VEYRA_INVOKE_KEY__', 'callback', 'cmd', 'error', 'options', 'payload'])
  assert.equal(message.cmd, 'plugin:window|title')
  assert.equal(message.__VEYRA_INVOKE_KEY__, invokeKey)
  assert.deepEqual(message.payload, { a: 1 })
  assert.deepEqual(message.options, { headers: { 'X-Extra': 'yes' }, customProtocolIpcBlocked: true })
  assert.equal(String(message.callback), requests[0].headers['veyra-callback'])

  // The shell answers over this channel by evaluating runCallback.
  internals.runCallback(message.error, refusal('plugin:window|title'))
  assert.deepEqual(await first, { rejected: refusal('plugin:window|title') })

  // Every later call, the channel-data fetch included, goes straight to the message handler.
  internals.invoke('plugin:__VEYRA_CHANNEL__|fetch', new Uint8Array([5]))
  await settle()
  assert.equal(requests.length, 1)
  assert.equal(posted.length, 2)
  const second = JSON.parse(posted[1])
  assert.equal(second.cmd, 'plugin:__VEYRA_CHANNEL__|fetch')
  assert.deepEqual(second.payload, [5])
  assert.deepEqual(second.options, { customProtocolIpcBlocked: true })
  assert.equal(warnings.length, 1)
}

const run = cases[caseName]
if (!run) {
  console.error(`unknown case ${caseName}; cases: ${Object.keys(cases).join(' ')}`)
  process.exit(2)
}
run().then(
  () => process.exit(0),
  (error) => {
    console.error(error && error.stack ? error.stack : error)
    process.exit(1)
  }
)
