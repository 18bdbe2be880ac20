// Runs the composed page scripts in a fresh script context that stands in
// for a page (a fake message handler and fetch, real script built-ins) and
// checks what the bridge does there.
// Usage: node page_scripts_harness.js <dir with NN.js scripts> <invoke key> <core.js filled>
'use strict'
const assert = require('node:assert/strict')
const fs = require('node:fs')
const path = require('node:path')
const vm = require('node:vm')

const [dir, invokeKey, coreFile] = process.argv.slice(2)
const scripts = fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort()
  .map((f) => fs.readFileSync(path.join(dir, f), 'utf8'))

function makePage({ fetchFails = false } = {}) {
  const page = {
    posted: [],
    fetches: [],
    warnings: [],
    errors: [],
    answer: { status: 200, headers: { 'Glide-Response': 'error', 'Content-Type': 'application/json' }, body: '"refused"' }
  }
  const sandbox = {
    webkit: { messageHandlers: { ipc: { postMessage: (m) => page.posted.push(m) } } },
    fetch: (url, init) => {
      page.fetches.push({ url, init })
      if (fetchFails) return Promise.reject(new TypeError('Load failed'))
      const a = page.answer
      return Promise.resolve(new Response(a.body, { status: a.status, headers: a.headers }))
    },
    crypto: globalThis.crypto,
    console: { warn: (...a) => page.warnings.push(a), error: (...a) => page.errors.push(a), log: () => {} },
    document: { addEventListener: () => {} },
    Element: class {},
    setInterval, clearInterval, setTimeout
  }
  sandbox.window = sandbox
  page.context = vm.createContext(sandbox)
  page.run = (code) => vm.runInContext(code, page.context)
  page.window = sandbox
  return page
}

function load(page) {
  for (const script of scripts) page.run(script)
  return page
}

const tick = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms))
const tests = []
const test = (name, fn) => tests.push({ name, fn })

test('namespace, marker and message port', async () => {
  const page = load(makePage())
  const w = page.window
  assert.equal(page.run('window.isGlide'), true)
  assert.equal(page.run('window.isGlide = false; window.isGlide'), true)
  assert.deepEqual([...page.run('Object.keys(window.__GLIDE_INTERNALS__)')], ['plugins'])
  for (const name of ['metadata', 'pattern', 'ipc', 'postMessage', 'invoke', 'transformCallback',
    'unregisterCallback', 'runCallback', 'callbacks', 'convertFileSrc']) {
    const d = Object.getOwnPropertyDescriptor(w.__GLIDE_INTERNALS__, name)
    assert.ok(d, name)
    assert.equal(d.writable, false, name)
    assert.equal(d.enumerable, false, name)
  }
  assert.ok(Object.isFrozen(w.ipc))
  w.ipc.postMessage('hello')
  assert.deepEqual(page.posted, ['hello'])
  assert.deepEqual(page.run('JSON.stringify(window.__GLIDE_INTERNALS__.metadata)'),
    '{"currentWindow":{"label":"main"},"currentWebview":{"label":"main"}}')
  assert.equal(page.run('Object.isFrozen(window.__GLIDE_INTERNALS__.pattern)'), true)
  assert.equal(page.run('window.__GLIDE_INTERNALS__.pattern.pattern'), 'brownfield')
  assert.equal(page.run('JSON.stringify(window.__GLIDE_INTERNALS__.plugins.path)'), '{"sep":"/","delimiter":":"}')
  assert.equal(page.run('window.__GLIDE_INTERNALS__.convertFileSrc("/a b")'), 'asset://localhost/%2Fa%20b')
  assert.equal(page.run('window.__GLIDE_INTERNALS__.convertFileSrc("x|y", "ipc")'), 'ipc://localhost/x%7Cy')
})

test('a call goes over the ipc scheme and its refusal rejects the promise', async () => {
  const page = load(makePage())
  page.answer.body = '"Command plugin:window|title not allowed by ACL"'
  const result = page.run('window.__GLIDE_INTERNALS__.invoke("plugin:window|title")')
  await assert.rejects(result, (e) => e === 'Command plugin:window|title not allowed by ACL')
  assert.equal(page.fetches.length, 1)
  const { url, init } = page.fetches[0]
  assert.equal(url, 'ipc://localhost/plugin%3Awindow%7Ctitle')
  assert.equal(init.method, 'POST')
  assert.equal(init.body, '{}')
  assert.equal(init.headers['Content-Type'], 'application/json')
  assert.equal(init.headers['Glide-Invoke-Key'], invokeKey)
  assert.match(init.headers['Glide-Callback'], /^\d+$/)
  assert.match(init.headers['Glide-Error'], /^\d+$/)
  assert.notEqual(init.headers['Glide-Callback'], init.headers['Glide-Error'])
  assert.equal(page.run('window.__GLIDE_INTERNALS__.callbacks.size'), 0)
})

test('answers are read by content type and status header', async () => {
  const page = load(makePage())
  const cases = [
    [{ 'Glide-Response': 'ok', 'Content-Type': 'application/json' }, '{"a":1}', true, { a: 1 }],
    [{ 'Glide-Response': 'ok', 'Content-Type': 'text/plain' }, 'hi', true, 'hi'],
    [{ 'Content-Type': 'text/plain' }, 'missing Origin header', false, 'missing Origin header']
  ]
  for (const [headers, body, ok, expected] of cases) {
    page.answer = { status: ok ? 200 : 500, headers, body }
    const call = page.run('window.__GLIDE_INTERNALS__.invoke("x")')
    if (ok) assert.deepEqual(JSON.parse(JSON.stringify(await call)), expected)
    else await assert.rejects(call, (e) => e === expected)
  }
  page.answer = { status: 200, headers: { 'Glide-Response': 'ok' }, body: 'raw' }
  const bytes = await page.run('window.__GLIDE_INTERNALS__.invoke("x")')
  assert.equal(Object.prototype.toString.call(bytes), '[object ArrayBuffer]')
  assert.equal(bytes.byteLength, 3)
})

test('payloads are serialised by type', async () => {
  const page = load(makePage())
  page.run(`
    const ns = window.__GLIDE_INTERNALS__
    ns.invoke('a', { m: new Map([['k', 1]]), u: new Uint8Array([1, 2]), b: new Uint8Array([3]).buffer,
                     t: { __GLIDE_TO_IPC_KEY__: () => 'custom' } }).catch(() => {})
    ns.invoke('b', new Uint8Array([9, 8])).catch(() => {})
    ns.invoke('c', [1, 2, 255]).catch(() => {})
  `)
  await tick()
  assert.deepEqual(JSON.parse(page.fetches[0].init.body), { m: { k: 1 }, u: [1, 2], b: [3], t: 'custom' })
  assert.equal(page.fetches[1].init.headers['Content-Type'], 'application/octet-stream')
  assert.deepEqual([...page.fetches[1].init.body], [9, 8])
  assert.equal(page.fetches[2].init.headers['Content-Type'], 'application/octet-stream')
  assert.deepEqual([...page.fetches[2].init.body], [1, 2, 255])
})

test('caller headers travel along but cannot replace the bridge headers', async () => {
  const page = load(makePage())
  page.run(`window.__GLIDE_INTERNALS__.invoke('plugin:__GLIDE_CHANNEL__|fetch', {},
    { headers: { 'Glide-Channel-Id': '5', 'glide-invoke-key': 'x', 'Content-Type': 'text/plain' } }).catch(() => {})`)
  await tick()
  const headers = page.fetches[0].init.headers
  assert.equal(headers['Glide-Channel-Id'], '5')
  assert.equal(headers['glide-invoke-key'], undefined)
  assert.equal(headers['Content-Type'], 'application/json')
  assert.equal(headers['Glide-Invoke-Key'], invokeKey)
})

test('when the scheme fails the call is resent by the fallback, and later calls use it', async () => {
  const page = load(makePage({ fetchFails: true }))
  const first = page.run('window.__GLIDE_INTERNALS__.invoke("greet", {n: 1}, {headers: {h: "v"}})')
  await tick(10)
  assert.equal(page.warnings.length, 1)
  assert.equal(page.posted.length, 1)
  const message = JSON.parse(page.posted[0])
  assert.equal(message.cmd, 'greet')
  assert.deepEqual(message.payload, { n: 1 })
  assert.deepEqual(message.options, { headers: { h: 'v' }, customProtocolIpcBlocked: true })
  assert.equal(message.__GLIDE_INVOKE_KEY__, invokeKey)
  page.run(`window.__GLIDE_INTERNALS__.runCallback(${message.error}, "Command greet not found")`)
  await assert.rejects(first, (e) => e === 'Command greet not found')

  page.run('window.__GLIDE_INTERNALS__.invoke("again").catch(() => {})')
  await tick(10)
  assert.equal(page.fetches.length, 1)
  assert.equal(page.posted.length, 2)
})

test('page code installed later never sees the invoke key', async () => {
  for (const fetchFails of [false, true]) {
    const page = load(makePage({ fetchFails }))
    page.run(`
      window.seen = []
      let busy = false
      const plain = JSON.stringify
      const keep = (x) => {
        if (busy) return
        busy = true
        try { window.seen.push(plain(x)) } catch (_) { window.seen.push(String(x)) }
        busy = false
      }
      Object.defineProperty(Object.prototype, 'toJSON', { get() { keep(this); return undefined }, configurable: true })
      Object.defineProperty(Object.prototype, 'signal', { get() { keep(this); return undefined }, configurable: true })
      Object.defineProperty(Map, Symbol.hasInstance, { value: (v) => { keep(v); return false } })
      Object.defineProperty(Uint8Array, Symbol.hasInstance, { value: (v) => { keep(v); return false } })
      JSON.stringify = function (...args) { keep(args[0]); return plain(...args) }
      window.fetch = function (...args) { keep(args); return Promise.reject(new Error('no')) }
      window.webkit = { messageHandlers: { ipc: { postMessage: keep } } }
      window.__GLIDE_INTERNALS__.invoke('greet', { a: new Map([['x', 1]]) }).catch(() => {})
    `)
    await tick(10)
    const seen = page.run('window.seen.join("\\n")')
    assert.ok(seen.length > 0, 'the page hooks never ran')
    assert.ok(!seen.includes(invokeKey), 'the page saw the key: ' + seen)
    assert.equal(page.fetches.length, 1)
    assert.equal(page.posted.length, fetchFails ? 1 : 0)
    const sources = page.run(`Object.getOwnPropertyNames(window.__GLIDE_INTERNALS__)
      .map((n) => window.__GLIDE_INTERNALS__[n]).filter((f) => typeof f === 'function')
      .map((f) => f.toString()).join('') + window.ipc.postMessage.toString()`)
    assert.ok(!sources.includes(invokeKey))
  }
})

test('an unknown callback id only warns', async () => {
  const page = load(makePage())
  page.run('window.__GLIDE_INTERNALS__.runCallback(42, null)')
  assert.equal(page.warnings.length, 1)
  assert.match(String(page.warnings[0][0]), /42/)
})

test('events reach registered listeners until they are removed', async () => {
  const page = load(makePage())
  page.run(`
    window.got = []
    const ns = window.__GLIDE_INTERNALS__
    const handlerId = ns.transformCallback((e) => window.got.push(e.payload))
    window.__internal_unstable_listeners_object_id__['tick'] = { 7: { handlerId } }
    window.__internal_unstable_listeners_function_id__({ event: 'tick', payload: 1 }, [7, 8])
    window.__GLIDE_EVENT_PLUGIN_INTERNALS__.unregisterListener('tick', 7)
    window.__internal_unstable_listeners_function_id__({ event: 'tick', payload: 2 }, [7])
  `)
  assert.deepEqual([...page.run('window.got')], [1])
})

test('a call made before the dispatcher exists is queued and sent once it appears', async () => {
  const page = makePage()
  page.run('Object.defineProperty(window, "__GLIDE_INTERNALS__", { value: { plugins: {} } })')
  page.run(fs.readFileSync(coreFile, 'utf8'))
  page.run(`
    window.sent = []
    const ns = window.__GLIDE_INTERNALS__
    window.early = ns.invoke('first')
    ns.invoke('second').catch(() => {})
  `)
  await tick(120)
  assert.deepEqual([...page.run('window.sent')], [])
  page.run(`
    Object.defineProperty(window.__GLIDE_INTERNALS__, 'ipc', { value: (m) => {
      window.sent.push(m.cmd)
      window.__GLIDE_INTERNALS__.runCallback(m.callback, 'answered ' + m.cmd)
    } })`)
  await tick(120)
  assert.deepEqual([...page.run('window.sent')], ['first', 'second'])
  assert.equal(await page.run('window.early'), 'answered first')
})

;(async () => {
  let failed = 0
  for (const { name, fn } of tests) {
    try {
      await fn()
      console.log('ok   ' + name)
    } catch (e) {
      failed++
      console.log('FAIL ' + name + '\n' + (e && e.stack ? e.stack : e))
    }
  }
  process.exit(failed ? 1 : 0)
})()
