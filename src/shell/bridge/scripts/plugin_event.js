// Removes a page listener from the dispatch table.
Object.defineProperty(window, '__GLIDE_EVENT_PLUGIN_INTERNALS__', {
  value: Object.freeze({
    unregisterListener: function (event, id) {
      const listeners = window.__internal_unstable_listeners_object_id__[event]
      if (listeners) delete listeners[id]
    }
  })
})
