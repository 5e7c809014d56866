"use strict";
// portal-sim's page: polls /state, draws the portal's picture and the demo machine's panel, and
// says plainly what it does not know (no agent, portal-sim gone). Every text from the picture is
// set as text, never as markup.
const $ = (id) => document.getElementById(id);
const POLL_MS = 700;
const REQUEST_TIMEOUT_MS = 4000;
const MESSAGES_PER_PAGE = 25;

let last = {};
let tag = null;
let shownMessages = MESSAGES_PER_PAGE;
let knownNotes = null;  // the notification uuids drawn so far (null before the first drawing)
const drafts = {};      // half-typed names, by input key

function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (key === "class") node.className = value;
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else if (key.startsWith("data") || key.startsWith("aria")) node.setAttribute(key.replace(/[A-Z]/g, (c) => "-" + c.toLowerCase()), value);
    else node[key] = value;
  }
  for (const child of children.flat()) {
    if (child !== null && child !== undefined && child !== false)
      node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

function bytes(value) {
  const n = Number(value);
  if (!isFinite(n) || n <= 0) return String(value);
  const units = ["B", "KB", "MB", "GB", "TB", "PB"];
  let i = 0, v = n;
  while (v >= 1000 && i < units.length - 1) { v /= 1000; i++; }
  return v.toFixed(v < 10 && i ? 2 : v < 100 && i ? 1 : 0) + " " + units[i];
}

function describeAction(action) {
  if (!action || typeof action !== "object") return "";
  if (action.url !== undefined) return "open " + action.url;
  return (action.command || "") + " " + (action.argument || "");
}

function actionButton(label, action, data) {
  return el("button", { type: "button", class: "primary", title: describeAction(action), ...data,
    onclick: () => { $("said").textContent = "the portal would run: " + describeAction(action); } }, label);
}

// A record the page cannot draw: its raw text, and the rest of the picture stays.
function errorCard(what, record, error) {
  return el("div", { class: "card error", dataError: what },
    el("h3", {}, "unreadable " + what),
    el("div", { class: "small" }, String(error && error.message || error)),
    el("pre", {}, JSON.stringify(record, null, 1)));
}

function drawn(what, record, draw) {
  try { return draw(record); } catch (error) { return errorCard(what, record, error); }
}

function notificationView(note) {
  return el("div", { class: "notification", dataUuid: note.uuid },
    el("div", { class: "text" }, note.message),
    el("div", { class: "uuid" }, note.uuid),
    note.action ? el("div", { class: "row" }, actionButton("Act", note.action, { dataAction: "notification" }),
                     " ", el("span", { class: "action" }, describeAction(note.action))) : null);
}

function volumeView(volume) {
  const free = Number(volume.spaceAvailable);
  const readOnly = volume.readOnly === "true" || volume.readOnly === true;
  const bar = el("div", {});
  bar.style.width = Math.max(0, Math.min(100, (1 - free) * 100)) + "%";
  return el("div", { class: "volume", dataVolume: volume.volumeName },
    el("div", { class: "top" },
      el("span", { class: "name" }, volume.volumeName),
      readOnly ? el("span", { class: "tag ro" }, "read-only") : el("span", { class: "tag" }, "writable"),
      volume.openAction ? actionButton("Open", volume.openAction, { dataAction: "open" }) : null),
    el("div", { class: "bar", title: "used" }, bar),
    el("div", { class: "small" }, Math.round(free * 100) + "% free of " + bytes(volume.capacity)));
}

function deviceCard(device, notes) {
  if (!device || typeof device !== "object") throw new Error("a drive is not an object");
  const volumes = device.volumes === undefined ? [] : device.volumes;
  if (!Array.isArray(volumes)) throw new Error("its volumes are not a list");
  return el("div", { class: "card device", dataDeviceId: device.deviceId },
    el("h3", {}, el("span", { class: "device-name" }, device.name || "(no name)"),
      el("span", { class: "tag" }, device.type),
      device.isLocked ? el("span", { class: "tag locked lock-state" }, "locked")
                      : el("span", { class: "tag unlocked lock-state" }, "unlocked")),
    el("dl", {},
      el("dt", {}, "serial"), el("dd", {}, device.serial),
      el("dt", {}, "firmware"), el("dd", {}, device.firmware),
      el("dt", {}, "capacity"), el("dd", {}, bytes(device.capacity) + " (" + device.capacity + ")"),
      el("dt", {}, "password"), el("dd", {}, device.hasPassword ? "yes" : "no"),
      el("dt", {}, "id"), el("dd", {}, device.deviceId)),
    volumes.map(volumeView),
    device.isLocked && device.openAction
      ? el("div", { class: "row" }, actionButton("Unlock", device.openAction, { dataAction: "unlock" }),
           " ", el("span", { class: "action" }, describeAction(device.openAction)))
      : null,
    notes.map((note) => drawn("notification", note, notificationView)));
}

function appRow(app) {
  if (!app || typeof app !== "object") throw new Error("an app is not an object");
  return el("tr", { class: "app", dataAppId: app.appId },
    el("td", {}, el("div", {}, app.name), el("div", { class: "small" }, app.appId)),
    el("td", {}, app.version),
    el("td", { class: "action" }, app.openAction ? describeAction(app.openAction) : "–"));
}

// Tells a screen reader about notifications that were not there before.
function announce(notes) {
  const uuids = new Set(notes.map((n) => n && n.uuid));
  if (knownNotes !== null) {
    const fresh = notes.filter((n) => n && !knownNotes.has(n.uuid) && typeof n.message === "string");
    if (fresh.length) $("announce").textContent = fresh.map((n) => n.message).join(" ");
  }
  knownNotes = uuids;
}

function renderPortal(view) {
  const key = JSON.stringify([view.devices, view.notifications, view.apps]);
  if (key === last.portal) return;
  last.portal = key;
  const notes = Object.values(view.notifications || {});
  announce(notes);
  const owner = (note) => note && typeof note === "object" ? note.ownerDeviceId : undefined;
  const devices = Object.values(view.devices || {});
  $("devices").replaceChildren(...(devices.length
    ? devices.map((d) => drawn("drive", d, (device) => deviceCard(device, notes.filter((n) => owner(n) === device.deviceId))))
    : [el("div", { class: "empty" }, "no drives")]));
  const orphans = notes.filter((n) => !(owner(n) in (view.devices || {})));
  $("orphans").replaceChildren(...(orphans.length
    ? [el("h2", {}, "Other notifications"), ...orphans.map((n) => drawn("notification", n, notificationView))] : []));
  const apps = Object.values(view.apps || {});
  const rows = apps.map((app) => {
    try { return appRow(app); } catch (error) {
      return el("tr", {}, el("td", { colSpan: 3 }, errorCard("app", app, error)));
    }
  });
  $("apps").replaceChildren(apps.length
    ? el("div", { class: "table-wrap" }, el("table", {},
        el("tr", {}, el("th", {}, "app"), el("th", {}, "version"), el("th", {}, "command")), rows))
    : el("div", { class: "empty" }, "no apps"));
}

function counted(count, noun) {
  return count + " " + noun + (count === 1 ? "" : "s");
}

function renderTimeline(view) {
  $("counts").textContent = counted(view.messageCount, "message") + " · " +
    counted(view.probes, "probe") + (view.invalid ? " · " + view.invalid + " invalid" : "");
  for (const button of document.querySelectorAll("#switches button")) {
    button.classList.toggle("on", button.dataset.mode === view.mode);
    button.setAttribute("aria-pressed", String(button.dataset.mode === view.mode));
  }
  const shown = view.timeline.slice(0, shownMessages);
  $("timeline").replaceChildren(...shown.map((m) => el("tr", {},
    el("td", { class: "num" }, m.n),
    el("td", { class: "kind" }, m.kind || "INVALID"),
    el("td", { class: "num" }, m.priority === undefined ? "" : m.priority),
    el("td", {}, m.problem ? m.problem : (m.keys.length ? m.keys.join(", ") : "(empty)")),
    el("td", { class: "num " + (m.status === 200 ? "status-ok" : "status-bad") }, m.status === 0 ? "none" : m.status))));
  const more = view.timeline.length > shownMessages;
  $("older").replaceChildren(...[
    el("span", { class: "small" }, shown.length + " of " + view.messageCount + " shown" +
      (!more && view.messageCount > view.timeline.length ? " (the page keeps the newest " + view.timeline.length + "; all are in the state file)" : "")),
    more ? el("button", { type: "button", dataKey: "show-older",
                          onclick: () => { shownMessages += MESSAGES_PER_PAGE; keepingFocus(() => renderTimeline(last.view)); } }, "show older") : null,
  ].filter(Boolean));
}

async function post(path, body) {
  try {
    const reply = await fetch(path, { method: "POST", body });
    $("problem").textContent = reply.ok ? "" : await reply.text();
    return reply.ok;
  } catch (error) {
    $("problem").textContent = "portal-sim did not answer";
    return false;
  }
}

function control(body) {
  return post("/machine", JSON.stringify(body));
}

function button(label, body, name) {
  return el("button", { type: "button", dataControl: body.control, dataKey: body.control + "-" + (body.drive ?? "machine"),
                        ariaLabel: name ? label + " " + name : label, onclick: () => control(body) }, label);
}

function tag_(text, kind) {
  return el("span", { class: "tag " + (kind || "") }, text);
}

function driveRow(d) {
  const key = "name-" + d.index;
  const rename = async () => {
    if (await control({ control: "rename", drive: d.index, name: input.value })) delete drafts[key];
  };
  const input = el("input", { value: drafts[key] ?? d.name, dataKey: key, ariaLabel: "new name for " + (d.name || "the drive"),
    oninput: () => { drafts[key] = input.value; },
    onkeydown: (event) => { if (event.key === "Enter") { event.preventDefault(); rename(); } } });
  return el("div", { class: "drive" + (d.plugged ? "" : " unplugged"), dataDrive: d.index },
    el("div", {}, el("span", { class: "label" }, d.name || "(no name)"), " ",
      el("span", { class: "small" }, d.serial + " · " + (d.letters || "no letters"))),
    el("div", { class: "states drive-state" },
      tag_(d.plugged ? "plugged" : "unplugged", d.plugged ? "good" : "warn"),
      tag_(d.locked ? "locked" : "unlocked", d.locked ? "bad" : "good"),
      tag_(d.hot ? "hot" : "temperature normal", d.hot ? "bad" : ""),
      d.raidMember ? tag_(d.raidBad ? "RAID bad" : "RAID good", d.raidBad ? "bad" : "good") : null),
    el("div", { class: "row" },
      button(d.plugged ? "Unplug" : "Plug", { control: d.plugged ? "unplug" : "plug", drive: d.index }, d.name),
      button(d.locked ? "Unlock" : "Lock", { control: d.locked ? "unlock" : "lock", drive: d.index }, d.name),
      button(d.hot ? "Cool" : "Heat", { control: d.hot ? "cool" : "hot", drive: d.index }, d.name),
      d.raidMember ? button(d.raidBad ? "RAID good" : "RAID bad", { control: d.raidBad ? "raidGood" : "raidBad", drive: d.index }, d.name) : null),
    el("div", { class: "row" }, el("label", {}, "name", input),
      el("button", { type: "button", dataControl: "rename", dataKey: "rename-" + d.index,
                     ariaLabel: "Rename " + (d.name || "the drive"), onclick: rename }, "Rename")));
}

function renderMachine(machine) {
  if (!machine) return;
  $("machine-section").hidden = false;
  const key = JSON.stringify(machine);
  if (key === last.machine) return;
  last.machine = key;
  const legend = $("machine").querySelector("legend");
  if (machine.problem) { $("machine").replaceChildren(legend, el("div", { class: "empty" }, machine.problem)); return; }
  const service = machine.service;
  $("machine").replaceChildren(legend, ...machine.drives.map((d) => drawn("drive of the machine", d, driveRow)),
    el("div", { class: "machine-row" }, el("span", { class: "what" }, "drive service"),
      tag_(service.state === "running" ? "running (#" + service.instance + ")" : service.state,
           service.state === "running" ? "good service-state" : "bad service-state"),
      button("Stop", { control: "serviceStop" }), button("Start", { control: "serviceStart" }),
      button("Restart", { control: "serviceRestart" })),
    el("div", { class: "machine-row" }, el("span", { class: "what" }, "session"),
      tag_(machine.session, machine.session === "active" ? "good session-state" : "bad session-state"),
      button("Active", { control: "sessionActive" }), button("Disconnect", { control: "sessionDisconnected" })),
    el("div", { class: "machine-row" }, el("span", { class: "what" }, "power"),
      tag_(machine.power, machine.power === "running" ? "good power-state" : "bad power-state"),
      button("Suspend", { control: "suspend" }), button("Resume", { control: "resume" })));
}

function renderAgent(agent) {
  const line = $("agent");
  line.classList.toggle("bad", !agent.connected);
  if (agent.connected) line.textContent = "agent connected: spoke " + agent.silentSeconds + " s ago";
  else line.textContent = "no agent connected" +
    (agent.silentSeconds === null ? " (none has spoken yet)" : " (last spoke " + agent.silentSeconds + " s ago)");
}

// Redraws without losing the control that has focus or the text half typed in it.
function keepingFocus(draw) {
  const active = document.activeElement;
  const key = active && active.dataset ? active.dataset.key : undefined;
  const range = active && active.tagName === "INPUT" ? [active.selectionStart, active.selectionEnd] : null;
  draw();
  if (!key) return;
  const again = document.querySelector('[data-key="' + CSS.escape(key) + '"]');
  if (again && again !== document.activeElement) {
    again.focus();
    if (range) again.setSelectionRange(range[0], range[1]);
  }
}

function render(view) {
  last.view = view;
  keepingFocus(() => {
    renderPortal(view);
    renderTimeline(view);
    renderMachine(view.machine);
  });
  renderAgent(view.agent);
  document.body.dataset.version = String((Number(document.body.dataset.version) || 0) + 1);
}

// "live", "gone" (no answer: controls off until it answers again) or "stale" (a portal-sim that
// does not know this page's secret: a new run, with a new address).
function setLink(state) {
  const texts = { live: "live", gone: "portal-sim is gone: controls are off until it answers again",
                  stale: "portal-sim no longer knows this page (restarted?): open the address it printed" };
  document.body.dataset.link = state;
  document.body.classList.toggle("offline", state !== "live");
  $("link").textContent = texts[state];
  for (const set of document.querySelectorAll("fieldset.controls")) set.disabled = state !== "live";
  if (state !== "live") {
    $("agent").textContent = "agent: unknown";
    $("agent").classList.remove("bad");
  }
}

async function poll() {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), REQUEST_TIMEOUT_MS);
  try {
    const reply = await fetch("/state" + (tag === null ? "" : "?seen=" + tag), { signal: abort.signal, cache: "no-store" });
    if (reply.status === 204) setLink("live");
    else if (reply.status === 403) setLink("stale");
    else if (!reply.ok) setLink("gone");
    else {
      const body = await reply.json();
      tag = body.tag;
      setLink("live");
      render(body.view);
    }
  } catch (error) {
    setLink("gone");
  } finally {
    clearTimeout(timer);
    setTimeout(poll, POLL_MS);
  }
}

for (const switchButton of document.querySelectorAll("#switches button"))
  switchButton.addEventListener("click", () => post("/mode", switchButton.dataset.mode));
setLink("gone");
$("link").textContent = "connecting…";
poll();
