const osName = __TEMPLATE_os_name__
const attribute = 'data-veyra-drag-region'
const clickableTags = ['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']
const clickableRoles = ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']

// Where the second press of a double click was, so a release elsewhere does not maximise.
let doublePressX = 0
let doublePressY = 0

const isClickable = (element) => {
  if (clickableTags.includes(element.tagName.toUpperCase())) {
    return true
  }
  const editable = element.getAttribute('contenteditable')
  if (editable !== null && editable !== 'false') {
    return true
  }
  const tabIndex = element.getAttribute('tabindex')
  if (tabIndex !== null && tabIndex !== '-1') {
    return true
  }
  return clickableRoles.includes(element.getAttribute('role'))
}

const isDragRegion = (path) => {
  for (let index = 0; index < path.length; index++) {
    const entry = path[index]
    if (!(entry instanceof HTMLElement)) {
      continue
    }
    const value = entry.getAttribute(attribute)
    if (value === null) {
      if (isClickable(entry)) {
        return false
      }
      continue
    }
    if (value === 'false') {
      return false
    }
    if (value === 'deep') {
      return true
    }
    if (value === '' || value === 'true') {
      return index === 0
    }
  }
  return false
}

document.addEventListener('mousedown', (event) => {
  if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) {
    return
  }
  if (!isDragRegion(event.composedPath())) {
    return
  }
  if (event.detail === 2) {
    doublePressX = event.clientX
    doublePressY = event.clientY
    return
  }
  // Stopped here so neither text selection nor the page's own press handlers start a gesture
  // the window move is about to take over.
  event.preventDefault()
  event.stopImmediatePropagation()
  window.__VEYRA_INTERNALS__.invoke('plugin:window|start_dragging')
})

// Maximising on the release rather than the second press keeps a double click that turns
// into a drag from toggling the window. Both desktop builds handle it the same way.
if (osName === 'macos' || osName === 'linux') {
  document.addEventListener('mouseup', (event) => {
    if (event.button !== 0 || event.detail !== 2) {
      return
    }
    if (event.clientX !== doublePressX || event.clientY !== doublePressY) {
      return
    }
    if (!isDragRegion(event.composedPath())) {
      return
    }
    window.__VEYRA_INTERNALS__.invoke('plugin:window|internal_toggle_maximize')
  })
}
