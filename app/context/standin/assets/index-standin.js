// Stand-in for the web UI while the real front end is not in this tree: it shows that the page
// is served, that the bridge answers, and that local storage survives a restart.
const root = document.getElementById("root");

const line = (text, className) => {
  const p = document.createElement("p");
  p.textContent = text;
  if (className) p.className = className;
  root.appendChild(p);
  return p;
};

const title = document.createElement("h1");
title.textContent = "Harborlume Vigil";
title.setAttribute("data-vigil-drag-region", "");
root.appendChild(title);

const opens = Number(localStorage.getItem("standin-opens") || "0") + 1;
localStorage.setItem("standin-opens", String(opens));
line(`Page opened ${opens} time${opens === 1 ? "" : "s"} on this computer.`);

const bridge = line("Checking the bridge…", "muted");
if (window.__VIGIL__) {
  window.__VIGIL__
    .invoke("get_state")
    .then((state) => { bridge.textContent = `get_state answered: ${JSON.stringify(state).slice(0, 120)}`; })
    .catch((error) => { bridge.textContent = `Bridge answered: ${error}`; });
} else {
  bridge.textContent = "No desktop bridge (plain browser).";
}
