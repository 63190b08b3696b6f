/*
 * Holds the whole phone page as one HTML text, with its styles, script and audio worklet inline,
 * and the content policy that fits it. The script opens a WebSocket to "/ws" and sends the pairing
 * token from the page's URL fragment, or else the key kept in localStorage. An answer of "key ..."
 * or "ok" opens the panel and tries to start the microphone. Samples then pass from the worklet,
 * which resamples and cuts them into frames, to send(), which adds the header. A lost connection
 * is tried again after 500 ms, growing by 500 up to 2500.
 */
#include "web/phone_page.h"

namespace vellantro::web {

namespace {

// Frames: 12-byte header ('V', version 1, two zero bytes, sequence and sample position
// as little-endian 32-bit numbers), then 480 little-endian 16-bit samples at 48 kHz.
constexpr std::string_view kPage = R"PAGE(<!doctype html>
<html><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Vellantro</title>
<style>
body{font-family:system-ui,sans-serif;margin:0;background:#16181d;color:#e8e8ea;text-align:center}
main{max-width:28rem;margin:0 auto;padding:1.5rem}
#start{font-size:1.6rem;width:100%;padding:1.4rem;border:0;border-radius:1rem;background:#3b82f6;color:#fff}
#start.on{background:#dc2626}
#meter{height:.8rem;background:#2a2d35;border-radius:.4rem;margin:1.2rem 0;overflow:hidden}
#level{height:100%;width:0;background:#22c55e}
.row{display:flex;gap:.5rem;margin:.5rem 0}
.row button{flex:1;padding:.9rem .3rem;font-size:1rem;border:0;border-radius:.6rem;background:#2a2d35;color:#e8e8ea}
.row button.active{background:#f59e0b;color:#111}
#state{opacity:.8;min-height:1.5em}
[hidden]{display:none!important}
</style></head>
<body><main>
<h1>Vellantro</h1>
<p id="state"></p>
<div id="panel" hidden>
<button id="start"></button>
<div id="meter"><div id="level"></div></div>
<div class="row"><button id="mic" data-action="1"></button><button id="fx" data-action="2"></button></div>
<div class="row"><button id="f1" data-action="3">1</button><button id="f2" data-action="4">2</button><button id="f3" data-action="5">3</button></div>
</div>
</main>
<script>
"use strict";
const tr = (navigator.language || "").toLowerCase().startsWith("tr");
const T = tr ? {
  scan: "Bilgisayarınızdaki kodu tarayın", connecting: "Bağlanıyor…", ready: "Bağlandı",
  busy: "Başka bir telefon bağlı", lost: "Bağlantı koptu, yeniden deneniyor…",
  start: "Başlat", stop: "Durdur", streaming: "Ses gönderiliyor", mic: "Mikrofon",
  fx: "Efektler", nomic: "Mikrofon açılamadı"
} : {
  scan: "Scan the code on your PC", connecting: "Connecting…", ready: "Connected",
  busy: "Another phone is connected", lost: "Connection lost, trying again…",
  start: "Start", stop: "Stop", streaming: "Streaming", mic: "Microphone",
  fx: "Effects", nomic: "The microphone could not be opened"
};
const $ = (id) => document.getElementById(id);
$("start").textContent = T.start; $("mic").textContent = T.mic; $("fx").textContent = T.fx;
const say = (text) => { $("state").textContent = text; };

let token = null;
const hash = new URLSearchParams(location.hash.slice(1));
if (hash.get("t")) { token = hash.get("t"); history.replaceState(null, "", location.pathname); }
let key = localStorage.getItem("vellantro.key");
const label = (navigator.userAgentData && navigator.userAgentData.platform
  ? navigator.userAgentData.platform : navigator.platform || "Browser").slice(0, 40) + " browser";

let ws = null, admitted = false, retry = 0, streaming = false;
let ctx = null, node = null, source = null, stream = null, wakeLock = null;
let sequence = 0;

function connect() {
  if (!token && !key) { say(T.scan); return; }
  say(T.connecting);
  ws = new WebSocket("wss://" + location.host + "/ws");
  ws.binaryType = "arraybuffer";
  ws.onopen = () => { ws.send(token ? "token " + token + " " + label : "key " + key + " " + label); };
  ws.onmessage = (event) => {
    const text = String(event.data);
    if (text.startsWith("key ")) { key = text.slice(4); localStorage.setItem("vellantro.key", key); token = null; admit(); }
    else if (text === "ok") { token = null; admit(); }
    else if (text === "busy") { say(T.busy); }
    else if (text === "refused") { token = null; key = null; localStorage.removeItem("vellantro.key"); admitted = false; say(T.scan); $("panel").hidden = true; }
    else if (text.startsWith("state ")) { showState(JSON.parse(text.slice(6))); }
  };
  ws.onclose = () => {
    const was = admitted; admitted = false; ws = null;
    if (!token && !key) { return; }
    say(was ? T.lost : T.connecting);
    retry = Math.min(retry + 1, 5);
    setTimeout(connect, 500 * retry);
  };
}

function admit() {
  admitted = true; retry = 0; $("panel").hidden = false;
  say(streaming ? T.streaming : T.ready);
  if (!streaming) { start(true); }
}

function showState(s) {
  $("mic").classList.toggle("active", !s.muted);
  $("fx").classList.toggle("active", !!s.effects);
  ["f1", "f2", "f3"].forEach((id, i) => { $(id).textContent = s.favourites[i] || String(i + 1); });
}

for (const id of ["mic", "fx", "f1", "f2", "f3"]) {
  $(id).onclick = () => { if (ws && admitted) { ws.send("action " + $(id).dataset.action); } };
}

// Mono, resampled to 48 kHz when the context runs at another rate, in 480-sample frames.
const worklet = `
class Capture extends AudioWorkletProcessor {
  constructor() { super(); this.step = sampleRate / 48000; this.at = 0; this.prev = 0;
    this.frame = new Int16Array(480); this.fill = 0; this.position = 0; }
  process(inputs) {
    const input = inputs[0];
    if (!input || input.length === 0) { return true; }
    const data = input[0];
    for (let i = 0; i < data.length; ++i) {
      const sample = data[i];
      while (this.at < 1) {
        const v = this.prev + (sample - this.prev) * this.at;
        this.frame[this.fill++] = Math.max(-32768, Math.min(32767, Math.round(v * 32767)));
        if (this.fill === 480) {
          this.port.postMessage({ samples: this.frame, position: this.position });
          this.position = (this.position + 480) >>> 0;
          this.frame = new Int16Array(480); this.fill = 0;
        }
        this.at += this.step;
      }
      this.at -= 1; this.prev = sample;
    }
    return true;
  }
}
registerProcessor("capture", Capture);`;

async function start(automatic) {
  if (streaming) { return; }
  try {
    if (!ctx) {
      try { ctx = new AudioContext({ sampleRate: 48000 }); } catch (e) { ctx = new AudioContext(); }
      await ctx.audioWorklet.addModule(URL.createObjectURL(new Blob([worklet], { type: "application/javascript" })));
    }
    if (ctx.state !== "running") {
      if (automatic) { await Promise.race([ctx.resume(), new Promise((r) => setTimeout(r, 300))]); }
      else { await ctx.resume(); }
      if (ctx.state !== "running") { return; }  // the browser waits for a tap on Start
    }
    stream = await navigator.mediaDevices.getUserMedia({ audio: {
      echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 } });
    source = ctx.createMediaStreamSource(stream);
    node = new AudioWorkletNode(ctx, "capture", { numberOfInputs: 1, numberOfOutputs: 0, channelCount: 1, channelCountMode: "explicit" });
    node.port.onmessage = (event) => send(event.data);
    source.connect(node);
    streaming = true;
    $("start").textContent = T.stop; $("start").classList.add("on");
    say(T.streaming);
    if (navigator.wakeLock) { navigator.wakeLock.request("screen").then((l) => { wakeLock = l; }, () => {}); }
  } catch (e) { say(T.nomic); }
}

function stop() {
  streaming = false;
  if (source) { source.disconnect(); source = null; }
  if (node) { node.port.onmessage = null; node = null; }
  if (stream) { stream.getTracks().forEach((t) => t.stop()); stream = null; }
  if (wakeLock) { wakeLock.release(); wakeLock = null; }
  $("start").textContent = T.start; $("start").classList.remove("on"); $("level").style.width = "0";
  say(admitted ? T.ready : T.connecting);
}

let peak = 0;
function send(message) {
  const samples = message.samples;
  for (let i = 0; i < samples.length; ++i) { peak = Math.max(peak, Math.abs(samples[i])); }
  if (!ws || !admitted || ws.readyState !== 1 || ws.bufferedAmount > 48000) { return; }
  const frame = new ArrayBuffer(12 + 960);
  const view = new DataView(frame);
  view.setUint8(0, 86); view.setUint8(1, 1);
  view.setUint32(4, sequence, true); view.setUint32(8, message.position, true);
  sequence = (sequence + 1) >>> 0;
  new Int16Array(frame, 12).set(samples);
  ws.send(frame);
}
setInterval(() => { $("level").style.width = Math.min(100, peak / 327.67) + "%"; peak = 0; }, 100);

$("start").onclick = () => { if (streaming) { stop(); } else { start(false); } };
document.addEventListener("visibilitychange", () => {
  if (streaming && document.visibilityState === "visible" && navigator.wakeLock && !wakeLock) {
    navigator.wakeLock.request("screen").then((l) => { wakeLock = l; }, () => {});
  }
});
connect();
</script></body></html>
)PAGE";

// Closes everything with default-src 'none' and reopens only what the page uses. The inline script
// and style blocks need 'unsafe-inline', the audio worklet is loaded from a Blob URL and needs
// blob:, and the WebSocket needs wss:. An image, a font or a script from elsewhere added to the
// page would be blocked until it is allowed here. The last three directives do not fall back to
// default-src, so they have to be named. The two literals are joined into one string, so the "; "
// at the end of the first must stay to separate the directives.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'unsafe-inline' blob:; style-src 'unsafe-inline'; "
    "connect-src 'self' wss:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace

// The view covers a string literal, so it stays valid for the whole run and nothing is filled in
// per browser. The script's messages must keep the forms parseBrowserHello and parseBrowserAction
// accept, such as "action 3" for the first favourite. A frame is 12 + 960 = 972 bytes and carries
// 10 ms of sound. When more than 48000 bytes wait in the socket, about half a second, send() drops
// the frame: the sequence then does not advance, but the sample position does, so the gap shows as
// a jump of more than 480.
std::string_view phonePageHtml() {
    return kPage;
}

// In the syntax of the Content-Security-Policy header. It has to go out as a header, since
// browsers ignore frame-ancestors in a meta element. It belongs to the text phonePageHtml returns:
// change the two together, or the browser may refuse the script, the worklet or the socket. Like
// the page, it is a view of a literal and stays valid for the whole run.
std::string_view phonePagePolicy() {
    return kPolicy;
}

}  // namespace vellantro::web
