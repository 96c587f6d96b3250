/** Stands in for a section whose screen hasn't been built yet. */
export function Placeholder({ title }: { title: string }) {
  return (
    <div className="screen">
      <h1>{title}</h1>
      <p className="muted">This view isn't available in this version yet.</p>
    </div>
  );
}
