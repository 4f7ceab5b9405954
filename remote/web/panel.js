// The web operator panel: the mixer's state over the server's WebSocket
// (/ws), shown as the operator panel shows it, and every control sent back
// as a statement of `palvo run`. The state document comes whole on connect,
// then as JSON Patch events; the page never polls.
//
// What the page shows comes from the state alone: a control changes the
// display only while the operator holds it (a slider being dragged, a number
// being typed); the mixer's answer, an event, then sets it, in every browser
// on the mixer alike. A refused statement's message goes to the status line
// and the controls show the state again.
'use strict';

(() => {
  const TIMED_EFFECTS = new Set(['fade', 'dissolve', 'swap-fade', 'swap-dissolve']);
  const SWAP_EFFECTS = new Set(['swap', 'swap-fade', 'swap-dissolve']);
  const LISTED_EFFECTS = new Set(['cut', 'fade', 'dissolve']);
  const KEYFRAME_NAMES = { 0: 'Begin', 1: 'End' };

  // ---------------------------------------------------------------- JSON Patch

  // RFC 6901 pointer: "" is the whole document, "/a/0/b~1c" the tokens
  // a, 0 and b/c.
  function parsePointer(path) {
    if (typeof path !== 'string') throw new Error('patch path is not text');
    if (path === '') return [];
    if (path[0] !== '/') throw new Error(`bad pointer "${path}"`);
    return path.slice(1).split('/').map((t) => t.replace(/~1/g, '/').replace(/~0/g, '~'));
  }

  function arrayIndex(token, length) {
    if (!/^(0|[1-9][0-9]*)$/.test(token)) throw new Error(`bad array index "${token}"`);
    const index = Number(token);
    if (index >= length) throw new Error(`array index ${index} out of range`);
    return index;
  }

  function isContainer(value) {
    return value !== null && typeof value === 'object';
  }

  function has(object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
  }

  // Applies one operation; returns the new document (a new one only when the
  // root itself is replaced). Throws on an operation that does not fit the
  // document, which may then be half patched: the caller drops it.
  function applyOperation(doc, operation) {
    if (!isContainer(operation)) throw new Error('patch operation is no object');
    const { op } = operation;
    if (op !== 'add' && op !== 'replace' && op !== 'remove')
      throw new Error(`unsupported patch operation "${op}"`);
    if (op !== 'remove' && !has(operation, 'value')) throw new Error(`${op} without a value`);
    const tokens = parsePointer(operation.path);
    if (tokens.length === 0) {
      if (op === 'remove') throw new Error('cannot remove the whole document');
      return operation.value;
    }
    const last = tokens.pop();
    let parent = doc;
    for (const token of tokens) {
      if (Array.isArray(parent)) parent = parent[arrayIndex(token, parent.length)];
      else if (isContainer(parent) && has(parent, token)) parent = parent[token];
      else throw new Error(`no "${token}" in ${operation.path}`);
    }
    if (Array.isArray(parent)) {
      if (op === 'add') {
        const index = last === '-' ? parent.length : arrayIndex(last, parent.length + 1);
        parent.splice(index, 0, operation.value);
      } else {
        const index = arrayIndex(last, parent.length);
        if (op === 'replace') parent[index] = operation.value;
        else parent.splice(index, 1);
      }
    } else if (isContainer(parent)) {
      if (op !== 'add' && !has(parent, last)) throw new Error(`no "${last}" in ${operation.path}`);
      if (op === 'remove') delete parent[last];
      else parent[last] = operation.value;
    } else {
      throw new Error(`${operation.path} is inside a value`);
    }
    return doc;
  }

  function applyPatch(doc, patch) {
    if (!Array.isArray(patch)) throw new Error('patch is not an array');
    return patch.reduce(applyOperation, doc);
  }

  // ---------------------------------------------------------------- controls

  const $ = (id) => document.getElementById(id);
  const ui = {
    outputs: [],
    effectEnable: $('effect-enable'),
    effectBody: $('effect-body'),
    effect: $('effect'),
    durationLabel: $('duration-label'),
    duration: $('duration'),
    frameBox: $('frame-box'),
    frame: $('frame'),
    frameNumber: $('frame-number'),
    keyframe: $('keyframe'),
    play: $('play'),
    swap: $('swap'),
    mixOnRead: $('mix-on-read'),
    connection: $('connection'),
    link: $('link'),
    message: $('message'),
  };

  // Builds the two output groups from the template: four layer columns and
  // the output stage (layer 0) each.
  function buildOutputs() {
    const template = $('output-template');
    const box = $('outputs');
    for (let n = 1; n <= 2; ++n) {
      const group = template.content.firstElementChild.cloneNode(true);
      group.id = `out${n}`;
      const strips = group.querySelector('.strips');
      const layerStrip = strips.querySelector('.strip.layer');
      const stage = strips.querySelector('.output-stage');
      const out = {
        n,
        group,
        body: group.querySelector('.output-body'),
        enable: group.querySelector('.enable'),
        label: group.querySelector('.output-label'),
        route: group.querySelector('.route'),
        keyer: group.querySelector('.keyer'),
        layers: [],
      };
      out.enable.id = `out${n}-enable`;
      out.route.id = `out${n}-route`;
      out.keyer.id = `out${n}-keyer`;
      for (let i = 0; i <= 4; ++i) {
        const strip = i === 0 ? stage : layerStrip.cloneNode(true);
        if (i > 0) {
          strip.querySelector('.heading').textContent = String(i);
          strips.insertBefore(strip, stage);
        }
        const layer = {
          i,
          strip,
          slider: strip.querySelector('.slider'),
          level: strip.querySelector('.level'),
          input: strip.querySelector('.input'),
          list: strip.querySelector('.list'),
          listOpen: false,
          dragging: false,
        };
        layer.slider.id = `out${n}-slider${i}`;
        layer.level.id = `out${n}-level${i}`;
        const what = i === 0 ? `Output ${n} level` : `Output ${n} layer ${i} level`;
        layer.slider.setAttribute('aria-label', what);
        layer.level.setAttribute('aria-label', `${what} in percent`);
        if (layer.input) {
          layer.input.id = `out${n}-input${i}`;
          layer.input.setAttribute('aria-label', `Output ${n} layer ${i} input`);
          layer.list.id = `out${n}-list${i}`;
          layer.list.setAttribute('aria-label', `Output ${n} layer ${i} input choice`);
        }
        out.layers[i] = layer;
      }
      layerStrip.remove();
      box.appendChild(group);
      ui.outputs[n] = out;
    }
  }

  // ---------------------------------------------------------------- connection

  let socket = null;
  let state = null;   // the state document, or null until the server sent it
  let seq = 0;        // the last event the state includes
  let ready = false;  // identified and holding the state: controls may send
  let nextId = 1;
  const pending = new Map();  // request id -> {statement, done}
  let retryDelay = 500;
  let retryTimer = 0;
  let stopped = '';   // why the page does not reconnect by itself

  function tokenFromLocation() {
    const match = /(?:^#|&)token=([^&]*)/.exec(location.hash);
    if (!match) return '';
    try {
      return decodeURIComponent(match[1]);
    } catch {
      return match[1];
    }
  }

  function showConnection(text, ok) {
    ui.connection.textContent = text;
    ui.connection.classList.toggle('bad', !ok);
  }

  function showMessage(text) {
    ui.message.textContent = text;
  }

  function send(message) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
  }

  function connect() {
    clearTimeout(retryTimer);
    stopped = '';
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const ws = new WebSocket(`${scheme}//${location.host}/ws`);
    socket = ws;
    showConnection('connecting', false);
    ws.onmessage = (e) => {
      if (ws !== socket) return;
      let message;
      try {
        message = JSON.parse(e.data);
      } catch (error) {
        showMessage(`the server sent no JSON: ${error.message}`);
        return;
      }
      receive(message);
    };
    ws.onclose = (e) => {
      if (ws !== socket) return;
      socket = null;
      ready = false;
      for (const request of pending.values()) request.done(null);
      pending.clear();
      if (e.code === 4001) {
        stopped = 'the server refused the token: open the panel as http://HOST:PORT/#token=TOKEN';
      }
      if (stopped) {
        showConnection('not connected', false);
        showMessage(stopped);
      } else {
        showConnection(`connection lost; reconnecting in ${(retryDelay / 1000).toFixed(1)} s`, false);
        retryTimer = setTimeout(connect, retryDelay);
        retryDelay = Math.min(retryDelay * 2, 5000);
      }
      render();
    };
  }

  // Drops the connection and takes the whole state again: the events no
  // longer fit the state the page holds.
  function resync(why) {
    showMessage(`${why}; reading the state again`);
    retryDelay = 500;
    if (socket) socket.close();
  }

  function receive(message) {
    switch (message.op) {
      case 'hello': {
        if (message.authentication === 'token') {
          const token = tokenFromLocation();
          if (!token) {
            stopped = 'this server wants a token: open the panel as http://HOST:PORT/#token=TOKEN';
            socket.close();
            return;
          }
          send({ op: 'identify', token });
        } else {
          send({ op: 'identify' });
        }
        return;
      }
      case 'identified':
        showConnection('reading the state', false);
        return;
      case 'state':
        state = message.state;
        seq = message.seq;
        render();
        return;
      case 'ready':
        if (!state) return;
        ready = true;
        retryDelay = 500;
        showConnection('connected', true);
        render();
        return;
      case 'event':
        if (!state || message.seq <= seq) return;
        if (message.seq !== seq + 1) {
          resync(`event ${message.seq} came after event ${seq}`);
          return;
        }
        try {
          state = applyPatch(state, message.patch);
        } catch (error) {
          state = null;
          resync(`event ${message.seq} does not fit the state (${error.message})`);
          return;
        }
        seq = message.seq;
        render();
        return;
      case 'response': {
        const request = pending.get(message.id);
        if (!request) return;
        pending.delete(message.id);
        if (message.code >= 400) showMessage(message.message || `${request.statement}: ${message.status}`);
        request.done(message);
        render();
        return;
      }
      case 'error':
        showMessage(message.message || `error ${message.code}`);
        return;
      default:
        return;
    }
  }

  // Sends one statement; `done` gets the response (null when the connection
  // went first).
  function request(statement, done = () => {}) {
    if (!ready) {
      showMessage(`not connected: "${statement}" was not sent`);
      return false;
    }
    const id = String(nextId++);
    pending.set(id, { statement, done });
    showMessage('');
    send({ op: 'request', id, statement });
    return true;
  }

  // A slider's values: one statement in flight at a time, and of the values
  // that came meanwhile (a drag going on, arrow keys held down) only the
  // last, when the one in flight is answered.
  function liveSender() {
    let busy = false;
    let queued = null;
    let last = null;  // the statement pushed last
    const push = (statement) => {
      last = statement;
      if (busy) {
        queued = statement;
        return;
      }
      busy = request(statement, () => {
        busy = false;
        const next = queued;
        queued = null;
        if (next !== null) push(next);
      });
    };
    // The end of a drag whose values went out as it moved: its last value
    // only when that is not the one already on its way.
    push.finish = (statement) => {
      if (statement !== last) push(statement);
    };
    return push;
  }

  // ---------------------------------------------------------------- display

  function canEdit(t) {
    // Only a real keyframe can be edited, and not the End of a swap effect.
    return t.keyframe !== null && t.keyframe !== undefined &&
      !(t.keyframe === 1 && SWAP_EFFECTS.has(t.effect));
  }

  function inputLabel(s, input) {
    const entry = (s.inputs || []).find((e) => e.input === input);
    return entry ? entry.label : `input ${input}`;
  }

  // Whether the level and frame sliders send while they are dragged: only
  // with the USB transfer limit off, as the desktop panel's do; with it on
  // (or a state that does not tell) a drag sends once, when it ends.
  function sendsWhileDragging(s) {
    return !!(s && s.usb && s.usb.limit === false);
  }

  function setShown(element, shown) {
    element.hidden = !shown;
  }

  function showSwatch(button, text, on) {
    button.textContent = text;
    button.title = text;  // the whole label where the button cuts it
    button.classList.toggle('pushed', on);
    button.setAttribute('aria-pressed', on ? 'true' : 'false');
  }

  function showNumber(edit, value) {
    // What the operator is typing stays until the edit is left.
    if (document.activeElement === edit && edit.dataset.typed) return;
    edit.value = String(value);
    delete edit.dataset.typed;
  }

  function fillList(list, s) {
    const labels = ['OFF'];
    for (let k = 1; k <= 4; ++k) labels.push(inputLabel(s, k));
    if (list.options.length === labels.length &&
        labels.every((text, k) => list.options[k].textContent === text)) return;
    list.replaceChildren(...labels.map((text, k) => {
      const option = document.createElement('option');
      option.value = String(k);
      option.textContent = text;
      return option;
    }));
  }

  function renderOutput(out, o, s, live) {
    const t = s.transition;
    const editable = live && o.enabled && canEdit(t);
    out.enable.checked = o.enabled;
    out.enable.disabled = !live;
    out.label.textContent = o.label;
    setShown(out.body, o.enabled);
    out.route.value = String(o.route);
    if (out.route.selectedIndex < 0 || out.route.value !== String(o.route)) out.route.selectedIndex = -1;
    out.route.disabled = !(live && o.enabled);
    showSwatch(out.keyer, o.keyer ? s.program.label : 'OFF', o.keyer);
    out.keyer.disabled = !editable;
    for (let i = 0; i <= 4; ++i) {
      const layer = out.layers[i];
      const data = i === 0 ? o : o.layers[i - 1];
      // A slider being dragged shows the operator's value, not the state's.
      if (!layer.dragging) {
        layer.slider.value = String(Math.min(100, Math.max(0, data.level)));
        showNumber(layer.level, data.level);
      }
      const levelOn = editable && (i === 0 || data.input !== 0);
      layer.slider.disabled = !levelOn;
      layer.level.disabled = !levelOn;
      if (i === 0) continue;
      const label = data.input === 0 ? 'OFF' : (data.label !== null ? data.label : inputLabel(s, data.input));
      showSwatch(layer.input, label, data.input !== 0);
      layer.input.disabled = !editable;
      fillList(layer.list, s);
      if (layer.listOpen && !editable) closeList(layer);
      if (!layer.listOpen) layer.list.value = String(data.input);
    }
  }

  function render() {
    const s = state;
    const live = ready && s !== null;
    document.body.classList.toggle('offline', !live);
    if (!s) {
      for (const element of document.querySelectorAll('input, select, button')) element.disabled = true;
      ui.link.textContent = '';
      return;
    }
    for (let n = 1; n <= 2; ++n) renderOutput(ui.outputs[n], s.outputs[n - 1], s, live);

    const t = s.transition;
    const effectOn = live && t.effectEnabled;
    const timed = TIMED_EFFECTS.has(t.effect);
    ui.effectEnable.checked = t.effectEnabled;
    ui.effectEnable.disabled = !live;
    setShown(ui.effectBody, t.effectEnabled);
    // The swap effects are not in the list: it then shows no choice.
    if (LISTED_EFFECTS.has(t.effect)) ui.effect.value = t.effect;
    else ui.effect.selectedIndex = -1;
    ui.effect.disabled = !effectOn;
    ui.play.disabled = !effectOn;
    ui.swap.disabled = !effectOn;
    showNumber(ui.duration, t.duration);
    ui.duration.disabled = !(effectOn && timed);
    ui.durationLabel.classList.toggle('disabled', !(effectOn && timed));
    ui.frameBox.classList.toggle('disabled', !(effectOn && timed));
    ui.frame.max = String(t.duration);
    if (!frameDragging) ui.frame.value = String(t.frame);
    ui.frame.disabled = !(effectOn && timed);
    ui.frameNumber.textContent = String(frameDragging ? ui.frame.value : t.frame);
    const keyframe = t.keyframe === null ? 'between keyframes' : (KEYFRAME_NAMES[t.keyframe] || `keyframe ${t.keyframe}`);
    ui.keyframe.textContent = `(${keyframe})`;
    ui.mixOnRead.checked = t.mixOnRead;
    ui.mixOnRead.disabled = !live;

    const link = s.link || {};
    const linkState = link.state || (link.open ? 'connected' : 'not connected');
    ui.link.textContent = `board: ${linkState}` + (link.open && link.device !== null && link.device !== undefined ? ` (device ${link.device})` : '');
    ui.link.classList.toggle('bad', linkState !== 'connected');
  }

  // ---------------------------------------------------------------- commands

  // The text of a number edit as a signed integer; 0 when it is none, as the
  // desktop panel reads its edits.
  function readInteger(text) {
    const match = /^\s*([+-]?\d+)\s*$/.exec(text);
    if (!match) return 0;
    const value = Number(match[1]);
    return Number.isSafeInteger(value) ? value : 0;
  }

  function onOff(on) {
    return on ? 'on' : 'off';
  }

  let frameDragging = false;

  function openList(layer) {
    layer.listOpen = true;
    layer.slider.hidden = true;
    layer.list.hidden = false;
    layer.list.disabled = false;
    layer.list.focus();
  }

  function closeList(layer) {
    layer.listOpen = false;
    layer.list.hidden = true;
    layer.list.disabled = true;
    layer.slider.hidden = false;
  }

  // A slider sends its value as it is dragged when sendsWhileDragging says
  // so, and in any case when the drag ends; with the limit on only the
  // display follows the drag. A key on a focused slider sends its new
  // value. An edit sends when it is left or Enter is pressed (the browser's
  // change event); Escape gives back the value in use.
  function wireLevel(out, layer) {
    const { n } = out;
    const { i } = layer;
    const live = liveSender();
    const statement = (percent) => `level ${n} ${i} ${percent}`;
    // Under Dissolve the partner layer of the pair 1-2 or 3-4 shows
    // 100 - level while the drag goes on.
    const showPartner = (percent) => {
      if (i === 0 || !state || state.transition.effect !== 'dissolve') return;
      const partner = out.layers[i % 2 === 1 ? i + 1 : i - 1];
      if (partner.dragging) return;
      partner.slider.value = String(100 - percent);
      partner.level.value = String(100 - percent);
    };
    layer.slider.addEventListener('pointerdown', () => { layer.dragging = true; });
    layer.slider.addEventListener('input', () => {
      const percent = Number(layer.slider.value);
      layer.level.value = String(percent);
      delete layer.level.dataset.typed;
      showPartner(percent);
      if (layer.dragging && sendsWhileDragging(state)) live(statement(percent));
    });
    const finish = () => {
      if (!layer.dragging) return;
      layer.dragging = false;
      render();
    };
    layer.slider.addEventListener('change', () => {
      // The end of a drag, or a key press on the focused slider.
      const percent = Number(layer.slider.value);
      if (layer.dragging && sendsWhileDragging(state)) live.finish(statement(percent));
      else live(statement(percent));
      layer.dragging = false;
    });
    layer.slider.addEventListener('pointerup', () => setTimeout(finish, 0));
    layer.slider.addEventListener('pointercancel', finish);
    layer.slider.addEventListener('lostpointercapture', () => setTimeout(finish, 0));

    layer.level.addEventListener('input', () => { layer.level.dataset.typed = '1'; });
    layer.level.addEventListener('change', () => {
      delete layer.level.dataset.typed;
      request(statement(readInteger(layer.level.value)));
    });
    layer.level.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        delete layer.level.dataset.typed;
        render();
      }
    });
  }

  function wireOutput(out) {
    const { n } = out;
    out.enable.addEventListener('change', () => {
      request(`enable ${n} ${onOff(out.enable.checked)}`);
    });
    out.route.addEventListener('change', () => {
      request(`route ${n} ${out.route.value}`);
    });
    out.keyer.addEventListener('click', () => {
      if (!state) return;
      request(`keyer ${n} ${onOff(!state.outputs[n - 1].keyer)}`);
    });
    for (let i = 0; i <= 4; ++i) {
      const layer = out.layers[i];
      wireLevel(out, layer);
      if (i === 0) continue;
      // The input button opens the layer's list over its slider; choosing an
      // entry, with the mouse or an arrow key, sets the layer's input in every
      // keyframe and closes the list. Leaving it otherwise closes it.
      layer.input.addEventListener('click', () => {
        if (layer.listOpen) closeList(layer);
        else openList(layer);
      });
      layer.list.addEventListener('change', () => {
        const input = layer.list.value;
        closeList(layer);
        layer.input.focus();
        request(`input ${n} ${i} ${input}`);
      });
      layer.list.addEventListener('blur', () => {
        if (layer.listOpen) closeList(layer);
        render();
      });
      layer.list.addEventListener('keydown', (e) => {
        if (e.key === 'Escape' || e.key === 'Enter') layer.input.focus();
      });
    }
  }

  function wireEffect() {
    const liveFrame = liveSender();
    ui.effectEnable.addEventListener('change', () => {
      request(`effect-enable ${onOff(ui.effectEnable.checked)}`);
    });
    ui.effect.addEventListener('change', () => {
      request(`effect ${ui.effect.value}`);
    });
    ui.duration.addEventListener('input', () => { ui.duration.dataset.typed = '1'; });
    ui.duration.addEventListener('change', () => {
      delete ui.duration.dataset.typed;
      const frames = readInteger(ui.duration.value);
      if (state && frames === state.transition.duration) return;
      request(`duration ${frames}`);
    });
    ui.duration.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        delete ui.duration.dataset.typed;
        render();
      }
    });
    ui.frame.addEventListener('pointerdown', () => { frameDragging = true; });
    ui.frame.addEventListener('input', () => {
      ui.frameNumber.textContent = ui.frame.value;
      if (frameDragging && sendsWhileDragging(state)) liveFrame(`frame ${ui.frame.value}`);
    });
    ui.frame.addEventListener('change', () => {
      if (frameDragging && sendsWhileDragging(state)) liveFrame.finish(`frame ${ui.frame.value}`);
      else liveFrame(`frame ${ui.frame.value}`);
      frameDragging = false;
    });
    const finish = () => {
      if (!frameDragging) return;
      frameDragging = false;
      render();
    };
    ui.frame.addEventListener('pointerup', () => setTimeout(finish, 0));
    ui.frame.addEventListener('pointercancel', finish);
    ui.play.addEventListener('click', () => request('play'));
    ui.swap.addEventListener('click', () => request('swap'));
    ui.mixOnRead.addEventListener('change', () => {
      request(`mix-on-read ${onOff(ui.mixOnRead.checked)}`);
    });
  }

  // For the page's own tests.
  window.palvoPanel = { applyPatch };

  buildOutputs();
  for (let n = 1; n <= 2; ++n) wireOutput(ui.outputs[n]);
  wireEffect();
  render();
  window.addEventListener('hashchange', () => {
    if (stopped) connect();
  });
  connect();
})();
