// Drag regions: a press on an element marked with data-glide-drag-region
// asks the window to move (one click) or to toggle maximising (two clicks).
(function () {
  const osName = __TEMPLATE_os_name__
  const attribute = 'data-glide-drag-region'
  const clickableTags = ['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']
  const clickableRoles = ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']

  function isClickable(element) {
    if (clickableTags.includes(element.tagName)) return true
    const editable = element.getAttribute('contenteditable')
    if (editable !== null && editable !== 'false') return true
    const tabindex = element.getAttribute('tabindex')
    if (tabindex !== null && tabindex !== '-1') return true
    return clickableRoles.includes(element.getAttribute('role'))
  }

  function inDragRegion(event) {
    for (const node of event.composedPath()) {
      if (!(node instanceof Element)) continue
      const value = node.getAttribute(attribute)
      if (value === 'false') return false
      if (value === 'deep') return true
      if (value === '' || value === 'true') return node === event.target
      if (value === null && isClickable(node)) return false
    }
    return false
  }

  function invokeWindowCommand(command) {
    // Refusals are expected where no window command is granted.
    window.__GLIDE_INTERNALS__.invoke('plugin:window|' + command).catch(() => {})
  }

  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return
    if (!inDragRegion(event)) return
    event.preventDefault()
    event.stopPropagation()
    if (event.detail === 1) invokeWindowCommand('start_dragging')
    else if (osName !== 'macos') invokeWindowCommand('internal_toggle_maximize')
  })
})()
