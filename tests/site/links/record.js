// What the shell's page scripts send and what comes back, for the tests to read. Loaded by
// the document's first script, so it runs after the shell's scripts and before anything else.
window.sent = []
const originalFetch = window.fetch
window.fetch = function (input, init) {
  const url = String(input instanceof Request ? input.url : input)
  if (url.startsWith('ipc:')) {
    const body = init && typeof init.body === 'string' ? init.body : null
    window.sent.push({ command: decodeURIComponent(url.replace('ipc://localhost/', '')), body })
  }
  return originalFetch.apply(this, arguments)
}
window.rejections = []
window.addEventListener('unhandledrejection', (event) => window.rejections.push(String(event.reason)))
window.errors = []
window.addEventListener('error', (event) => window.errors.push(String(event.message)))

// Finds "#id", "#host >> #id" (inside the host's open shadow root) or "#frame |> #id" (inside
// a same-origin iframe's document).
window.find = (selector) => {
  const [outer, inner] = selector.split(/ >> | \|> /)
  const element = document.querySelector(outer)
  if (selector.includes(' >> ')) return element.shadowRoot.querySelector(inner)
  if (selector.includes(' |> ')) return element.contentDocument.querySelector(inner)
  return element
}

// The centre of an element in the web view's coordinates, for real pointer input.
window.centreOf = (selector) => {
  const rect = window.find(selector).getBoundingClientRect()
  return [Math.round(rect.left + rect.width / 2), Math.round(rect.top + rect.height / 2)]
}
