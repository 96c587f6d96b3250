import { TOOL_INITIALS, toolColor } from '../tools';
import { TOOL_LOGOS } from './toolLogos';

export function BrandMark({ size = 20 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" className="brand-mark">
      <rect x="0.5" y="0.5" width="23" height="23" rx="5.5" fill="var(--logo-tile)" stroke="var(--hairline)" strokeWidth="1" />
      <path d="M5 16.5a7 7 0 0 1 14 0" fill="none" stroke="var(--logo-scale)" strokeWidth="2.2" />
      <path d="M14.25 12.6l2.25-3.9" fill="none" stroke="var(--logo-index)" strokeWidth="2.6" strokeLinecap="round" />
    </svg>
  );
}

export function ToolMark({ tool, size }: { tool: string; size?: 'xs' | 'sm' }) {
  const color = toolColor(tool);
  const logo = TOOL_LOGOS[tool];
  const sizeClass = size ? ` ${size}` : '';
  if (logo) {
    return (
      <span
        className={`tool-mark logo${sizeClass}`}
        style={{ color, background: `color-mix(in srgb, ${color} 13%, transparent)` }}
        aria-hidden="true"
      >
        <svg viewBox={logo.viewBox} fill="currentColor">
          {logo.paths.map((p, i) => (
            <path key={i} d={p.d} fillRule={p.fillRule} clipRule={p.fillRule} />
          ))}
        </svg>
      </span>
    );
  }
  const initials = TOOL_INITIALS[tool] ?? (tool ? tool[0].toUpperCase() : '');
  return (
    <span className={`tool-mark${sizeClass}`} style={{ background: color }} aria-hidden="true">
      {initials}
    </span>
  );
}
