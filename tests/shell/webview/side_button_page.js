// Runs a side-button script (the file named by the first argument) in a
// stand-in page and prints what the page saw as JSON: the point looked up,
// each event dispatched and the history steps taken. With "cancel" as the
// second argument the target element cancels every event.
'use strict';
const fs = require('fs');
const script = fs.readFileSync(process.argv[2], 'utf8');
const cancel = process.argv[3] === 'cancel';

const seen = {point: null, events: [], history: []};
globalThis.window = {
  screenX: 100,
  screenY: 50,
  history: {back() { seen.history.push('back'); }, forward() { seen.history.push('forward'); }},
};
globalThis.MouseEvent = class {
  constructor(type, init) { this.type = type; Object.assign(this, init); }
};
const target = {
  dispatchEvent(event) {
    const pointer = {};
    for (const name of ['x', 'y', 'layerX', 'layerY', 'pageX', 'pageY']) pointer[name] = event[name];
    seen.events.push({...event, ...pointer});
    return !cancel;
  },
};
globalThis.document = {elementFromPoint(x, y) { seen.point = [x, y]; return target; }};

new Function(script)();
console.log(JSON.stringify(seen));
