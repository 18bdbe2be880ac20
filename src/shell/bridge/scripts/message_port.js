// window.ipc: the page's end of the "ipc" script-message channel. The
// handler is taken now, before any page script can replace window.webkit.
(function () {
  const handler = window.webkit.messageHandlers['ipc']
  const post = handler.postMessage.bind(handler)
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: function (message) {
        post(message)
      }
    })
  })
})()
