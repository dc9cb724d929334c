// Runs a rendered mouse-button script against a minimal page and prints what it did as JSON.
//   node mouse-button-harness.js <script file> <listener: none | prevent> <element: yes | no>
"use strict";
const fs = require("fs");
const vm = require("vm");

const [scriptFile, listener, hasElement] = process.argv.slice(2);
const log = [];

class MouseEvent {
  constructor(type, init) {
    this.type = type;
    this.init = init;
    this.defaultPrevented = false;
  }
  preventDefault() {
    if (this.init.cancelable) this.defaultPrevented = true;
  }
}

const page = {
  screenX: 100,
  screenY: 50,
  MouseEvent,
  history: {
    back() { log.push("back"); },
    forward() { log.push("forward"); },
  },
};
const element = {
  dispatchEvent(event) {
    const { view, ...init } = event.init;
    log.push({ type: event.type, viewIsWindow: view === pageGlobal, init });
    if (listener === "prevent") event.preventDefault();
    return !event.defaultPrevented;
  },
};
page.window = page;
page.document = {
  elementFromPoint(x, y) {
    log.push({ elementFromPoint: [x, y] });
    return hasElement === "yes" ? element : null;
  },
};

const context = vm.createContext(page);
// Inside the context `window` reads back as the context's global, not as `page` itself.
const pageGlobal = vm.runInContext("this", context);
let threw = false;
try {
  vm.runInContext(fs.readFileSync(scriptFile, "utf8"), context);
} catch (error) {
  threw = true;
}
process.stdout.write(JSON.stringify({ log, threw }));
