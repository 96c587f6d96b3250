export function BootPlaceholder() {
  return (
    <div className="content" aria-busy="true">
      <div className="stack">
        <div className="skeleton" style={{ height: 22, width: '60%' }} />
        <div className="skeleton" style={{ height: 16, width: '40%' }} />
      </div>
    </div>
  );
}

export function StartFailure() {
  return (
    <main className="welcome">
      <div className="welcome-inner">
        <h1>Harborlume Vigil didn't start properly</h1>
        <p className="secondary">
          Quit it from the menu bar and open it again. If this keeps happening, reinstall the app.
        </p>
      </div>
    </main>
  );
}
