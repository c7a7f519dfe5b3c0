// Image files imported by the page's modules resolve to their address in the build.
declare module "*.png" {
  const url: string;
  export default url;
}
