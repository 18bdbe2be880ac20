// Hands an event to the page listeners registered for it. The listening
// command is never granted in this program, so the table stays empty.
(function () {
  const listeners = {}
  Object.defineProperty(window, '__internal_unstable_listeners_object_id__', { value: listeners })
  Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
    value: function (event, ids) {
      const registered = listeners[event.event] || {}
      for (const id of ids) {
        const listener = registered[id]
        if (listener) window.__GLIDE_INTERNALS__.runCallback(listener.handlerId, event)
      }
    }
  })
})()
